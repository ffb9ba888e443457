// Character status: the per-character status word, weight and user-type reference, the
// include, exclude, ctype, weights and cstatus commands, the included-character summary
// that analyses consult, and the per-subset operations of by-subset analyses.
#pragma once

#include <cstdint>
#include <string>

#include "core/print_hooks.h"

struct DataSet;
struct Set;
struct PtnList;
struct NamedSet;
struct UserType;
struct CharacterWeight;

// Status word bits (the type codes sit in the low five bits).
enum : uint32_t {
  kCharTypeMask = 0x1F,
  kCharTypeOrdered = 1,
  kCharTypeUnord = 2,
  kCharTypeIrrev = 4,
  kCharTypeDollo = 8,
  kCharTypeStepmatrix = 16,
  kCharDirectionDown = 0x20,
  kCharStateTree = 0x40,
  kCharTypeBits = 0x7F,  // cleared whole when a type is set
  kCharParsimonyMark = 0x100,
  kCharInformativenessKnown = 0x10000,
};

// lookupCharType's answer after error 414.
constexpr uint32_t kUnknownCharType = 0x7FFFFFFF;
// Weights above this are refused (sums of weighted values must not overflow).
constexpr double kMaxCharacterWeight = 1e20;
// Decimals of a weight whose written form is not known.
constexpr int32_t kUnspecifiedDecimals = 255;

// Flags of printCharacterStatusSummary.
enum : uint32_t {
  kSummaryFull = 1,
  kSummaryTypesChanged = 2,
  kSummaryWeightsChanged = 4,
  kSummaryParsimony = 8,
  kSummaryDistance = 16,
  kSummaryLikelihood = 32,
};

// ---- Single characters ----
void setCharacterFlag(DataSet *dataSet, uint32_t c, uint32_t bits, bool on);
// Sets the excluded bit on first..last (last -1: the last character).
void excludeCharRange(DataSet *dataSet, uint32_t first, int32_t last);
// Included characters whose observed states are all nucleotide symbols; charCount when none.
uint32_t firstIncludedNucleotideChar(const DataSet *dataSet);
uint32_t nextIncludedNucleotideChar(const DataSet *dataSet, uint32_t previous);
// "character is" for 1, else "characters are".
const char *getCharacterIsAre(long n);
// The type name shown by cstatus (a static buffer), or null for no type.
const char *getCharTypeName(const DataSet *dataSet, uint32_t c);
// The character-status record (summary, saved status, weights-changed flag) as at start-up
// (between tests).
void resetCharacterStatusRecord();

// ---- Types ----
// The type code of a keyword or user type (user types win); kUnknownCharType after error 414.
uint32_t lookupCharType(const char *keyword, DataSet *dataSet, UserType **userType);
// True when name is one of the built-in type keywords (ord, unord, irrev.up, ...), which a user
// type may not take: it would hide the built-in type from then on.
bool isBuiltinCharTypeName(const char *name);
// 0 ok, 1 error (reported). With a type set only its entry is recorded.
int setCharacterType(uint32_t c, uint32_t code, UserType *userType, DataSet *dataSet, NamedSet *typeSet);
// The body of ctype (no type set, standard form) and of type-set definitions.
int parseTypeAssignments(NamedSet *typeSet, DataSet *dataSet, bool vectorForm);
// Every observed state of the character must be a state of the stepmatrix: errors 412/432.
int checkStepmatrixStates(uint32_t c, const UserType *userType, DataSet *dataSet, bool forGapModeChange);
int checkAllStepmatrixChars(DataSet *dataSet, bool forGapModeChange);

// ---- Exclusion and elimination ----
void applyExclusionSet(const Set *set, DataSet *dataSet);
void applyEliminatedSet(const Set *set, DataSet *dataSet);
int noteCharacterStatusChange(DataSet *dataSet);
void rebuildExcludedSet(DataSet *dataSet);
void collectCharsWithFlags(Set *set, const DataSet *dataSet, uint32_t mask);
Set *makeCharSetWithFlags(const DataSet *dataSet, uint32_t mask);  // null when out of memory
Set *makeExcludedCharSet(const DataSet *dataSet);
Set *makeConstantCharSet();  // over the active data set
Set *makeBinaryCharSet();
Set *copyExcludedOrEliminatedChars(const DataSet *dataSet);
// Includes or excludes the listed characters (and with only the others the opposite way).
void applyInclusionChange(DataSet *dataSet, bool exclude, const Set *listSet, const Set *previousExcluded,
                          bool only, bool report);
void excludeCharsAndReport(const Set *set, const Set *previousExcluded, DataSet *dataSet, bool report);
void reportExclusionChange(const Set *previousExcluded, DataSet *dataSet, bool showExcluded,
                           bool showIncluded, bool only);
// Body of include (0) and exclude (1).
int includeExcludeCommand(int exclude);

// ---- Summaries ----
int refreshIncludedCharSummary(DataSet *dataSet);
int computeCharTypeSummary(DataSet *dataSet);
int ensureCharTypeSummary(DataSet *dataSet);
void updateGappedAndMissingSets(DataSet *dataSet);
bool areAllCharactersIncluded(DataSet *dataSet);
bool hasOrderedChars(DataSet *dataSet);
bool hasUnorderedChars(DataSet *dataSet);
bool hasUserTypeChars(DataSet *dataSet);
bool hasAsymmetricUserTypeChars(DataSet *dataSet);
bool hasIrreversibleChars(DataSet *dataSet);
bool hasDolloChars(DataSet *dataSet);
bool hasUndirectedChars(DataSet *dataSet);
bool hasUndirectedOrDolloChars(DataSet *dataSet);
bool hasDirectedChars(DataSet *dataSet);
bool hasDolloOrDirectedChars(DataSet *dataSet);
bool hasTypesOtherThanOrdUnord(DataSet *dataSet);
bool hasStateTreeChars(DataSet *dataSet);
bool hasMissingCells(DataSet *dataSet);
bool hasAmbiguousCells(DataSet *dataSet);
bool hasPolymorphicCells(DataSet *dataSet);
// The largest observed-state count of an included character (from the type summary).
uint32_t getMaxIncludedStates(DataSet *dataSet);
// 1 after error 0 (no character data) or 435 (every character excluded); else 0.
int requireIncludedCharacters(DataSet *dataSet);

// ---- Weights ----
// 0 ok; 1 after error 413 (not a number, negative or not finite) or 405 (above 1e20).
int parseCharacterWeight(const char *text, CharacterWeight *weight);
void setScaledWeight(uint32_t c, CharacterWeight *weights, DataSet *dataSet);
struct WeightAssignment {
  NamedSet *weightSet;       // null for the weights command
  CharacterWeight *weights;  // the array being assigned
  int vectorMode;            // -1 undecided (read "vector" if it comes), 0 standard, 1 vector
  bool digitsOnly;           // vector of single digits without separators
};
int parseWeightAssignments(WeightAssignment *assignment);  // 0, 1 error, 2 interrupted
int assignWeights(NamedSet *weightSet, DataSet *dataSet, bool vectorMode, bool digitsOnly);
int saveWeights(DataSet *dataSet);  // 0, 1 out of memory
void restoreSavedWeights(DataSet *dataSet);
void discardSavedWeights(DataSet *dataSet);
void noteWeightsChanged(NamedSet *currentWeightSet, DataSet *dataSet);
bool weightsAreCurrent();
// The weight as the summaries show it (a static buffer).
std::string formatCharacterWeight(const CharacterWeight &weight);

// ---- Saved types ----
int saveCharStatus(DataSet *dataSet);
int restoreCharStatus(DataSet *dataSet, bool discard);
void freeSavedCharStatus(DataSet *dataSet);

// ---- User-type fields of one character ----
uint32_t getUserTypeCostDecimals(const DataSet *dataSet, uint32_t c);
void *getUserTypeStateNodes(const DataSet *dataSet, uint32_t c);
uint32_t getUserTypeStateCount(const DataSet *dataSet, uint32_t c);
double getUserTypeCostUnit(const DataSet *dataSet, uint32_t c);

// ---- Subsets of a character partition (by-subset analyses) ----
// subsets: the subset lists of the partition set (getPartitionSubsetListsOfSet).
uint32_t countIncludedCharsInSubset(const PtnList *subsets, const DataSet *dataSet, uint32_t subset);
uint32_t countIncludedCharsInPartition(const PtnList *subsets, const DataSet *dataSet, uint32_t *nonEmpty);
uint32_t countMissingCellsInSubset(const DataSet *dataSet, uint32_t taxon, const PtnList *subsets,
                                   uint32_t subset);
uint32_t includeSubsetChars(const PtnList *subsets, DataSet *dataSet, const Set *skipSet, uint32_t subset);
uint32_t includeSubsetForAnalysis(const PtnList *subsets, DataSet *dataSet, const Set *skipSet,
                                  uint32_t subset);
void hideSubset(const PtnList *subsets, DataSet *dataSet, uint32_t subset);
// Excludes everything, then includes the subset less set; subset -1 applies set as an
// exclusion set instead. The included count.
uint32_t restrictToSubset(const PtnList *subsets, DataSet *dataSet, int32_t subset, const Set *set);

// ---- Selections ----
int getDefaultSelection(uint32_t size, Set **set, Set **copy, bool all);
void compareSets(const Set *current, const Set *previous, uint32_t *added, uint32_t *removed, uint32_t *size);

// ---- cstatus ----
void printCharacterStatusSummary(uint32_t flags, DataSet *dataSet, PrintFunction print);
