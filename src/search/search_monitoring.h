// The monitoring files (writeCurTree) that let an observer follow a search: the tree being
// swapped with the best score so far ("current_tree.tre", "current_score.txt") and the best
// tree with its score ("best_tree.tre", "best_score.txt").
#pragma once

struct Tree;

// Whether the four files can be written, before a search starts. Each is only tried: the
// search replaces it when it first writes there, so a search refused here (or stopped before
// it writes) leaves every file as it was. 0, or 1 after a reported error.
int checkMonitoringFiles();

// Replaces one pair (the best pair, or the current one): the tree as a description with quoted
// taxon names, and the score with eight decimals. An unrooted tree hanging from a holder taxon
// is written with that taxon in its basal polytomy (the tree is changed so). Each file is
// replaced whole, so that a reader never sees a half-written one. 0, or 1 after a reported
// error.
int writeMonitoringFiles(bool best, Tree *tree, bool rooted, double score);
