// The checks every parsimony search makes before it starts (heuristic, branch-and-bound,
// resampling): character data, the criterion, enough taxa, prepared data of classes the
// search engine scores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ConstraintDefinition;
struct ConstraintRunContext;
struct DataSet;
struct RandomGenerator;
struct SwapEngine;
struct SwapSettings;
class TreesInMemorySnapshot;

// The character data a search under parsimony or likelihood needs: distances alone ask for
// the distance criterion (error 754), no data or no included character give error 565.
// 0, or 1 after a reported error.
int requireSearchCharacters(const DataSet *dataSet);
// 0 with the active data set in *dsOut, or 1 after a reported error. what names the
// analysis in the message for another criterion ("Heuristic searches", "Bootstrap").
// With rootedAllowed (the exact searches), three taxa suffice when the trees may be rooted
// (an included ancestor or directed characters); the caller checks four for unrooted ones.
int prepareParsimonySearch(const char *what, DataSet **dsOut, bool rootedAllowed = false);
// The same under the parsimony criterion; under the distance criterion the distance searches'
// preparation (what and rootedAllowed do not apply).
int prepareCriterionSearch(const char *what, DataSet **dsOut, bool rootedAllowed = false);

// With enforce on, the constraint to enforce into *out and its groups, kind and sense into
// settings (*out stays null without enforce). Before that the run's settings are checked
// against converse and loose convexity constraints (context.converse: converse enforced).
// 0; 1 after a reported error (none defined, a setting converse or looseness rules out, one
// defined for other taxa, or one every tree keeps under converse); -1 when the user declined
// to search under a constraint every tree keeps.
int resolveSearchConstraint(uint32_t ntax, const ConstraintDefinition **out, SwapSettings &settings,
                            const ConstraintRunContext &context);

// The checks of the options that bound the trees a search keeps: nchuck with chuckScore, and
// against keep; a replicated analysis (bootstrap, jackknife, the tests) also refuses abortRep
// with random addition and nbest. 0, or 1 after a reported error.
int checkTreeKeepingOptions(bool replicated);
// A search that met no tree of valid length (impossible changes): the trees that were in memory
// come back (previous: taken when the search started) and the overflow is reported, error 516;
// the caller's option snapshot restores the options. 1.
int abandonImpossibleSearch(TreesInMemorySnapshot &previous);
// The nchuck limit of the options into settings: off without mulTrees (one tree is kept
// anyway) or without chuckScore; abortRep only with random-addition replicates.
void applyChuckSettings(SwapSettings &settings, bool randomReps);
// Trees held at each step of stepwise addition: hold (No and 0 mean 1).
int heldStepwiseTrees();

// The taxa by their parsimony distance from the reference taxon (refTax) per unit of weight
// compared, the reference first, then nearest first; ties keep taxon order. Below an included
// ancestor the ancestor is the reference.
std::vector<uint32_t> taxaByStepsFromReference(const SwapEngine &engine, const DataSet *dataSet, uint32_t n);
// The reference of the simple addition sequence as the settings name it: the taxon, or in a
// rooted analysis the ancestor (ancestor "name").
std::string additionReferenceName(const DataSet *ds, const SwapEngine &engine);

// The addition sequences of stepwise addition (the addSeq option's values).
enum : int { kAddSeqSimple = 0, kAddSeqClosest = 1, kAddSeqAsIs = 2, kAddSeqRandom = 3, kAddSeqFurthest = 4 };
// How stepwise addition picks the next taxon as the tree grows: 1 closest, 2 furthest, 0 the
// order as it is.
int additionPick(int addSeq);
// The order of the taxa for one stepwise addition under addSeq (random ones drawn from rng);
// for closest and furthest the taxa of the starting tree, the rest picked while adding. A
// rooted analysis with the all-missing ancestor starts furthest addition from the pair of
// taxa with the largest parsimony distance.
std::vector<uint32_t> stepwiseAdditionOrder(SwapEngine &engine, const DataSet *ds, int addSeq, RandomGenerator *rng);
