// The fit of one model-selection candidate from the branch lengths an earlier candidate
// reached: the model parameters optimised on fixed lengths, alternating with branch-length
// passes, until a round gains less than the tolerance.
#pragma once

struct LikelihoodContext;
struct Tree;

// -lnL of the tree under the context's model (initialised for the tree) with its free
// parameters and the branch lengths optimised, starting from the lengths the tree holds;
// 1e37 when it cannot be scored or the user stopped. A rooted tree is returned rooted.
double fitCandidateFromLengths(LikelihoodContext &context, Tree *tree, double tolerance);
