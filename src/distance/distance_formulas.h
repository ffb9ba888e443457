// The corrections that turn the tally of one pair of taxa (the proportions of sites with state
// x in the first taxon and y in the second) into a distance. Every formula returns 0 for no
// difference and -1 when the observed divergence is beyond what its model can produce.
#pragma once

#include <cstdint>

inline constexpr double kUndefinedDistance = -1.0;

// What a distance counts (the subst setting of dset).
enum SubstitutionCount : int32_t { kCountAll = 0, kCountTransversions = 1, kCountTransitions = 2, kCountRatio = 3 };

// The logarithm every correction takes: the floored natural logarithm (core), or under gamma-distributed rates
// with shape a, a (1 - x^(-1/a)).
struct DistanceLog {
  bool gamma = false;
  double shape = 0.5;
  double operator()(double x) const;
};
double gammaLogTransform(double x, double shape);

// The settings a formula reads.
struct FormulaSettings {
  DistanceLog log;
  int32_t subst = kCountAll;
};

// s' + v (all), s' (transitions), v (transversions) or s'/v (ratio; -1 when v is not positive),
// where s' = max(s, 0).
double splitSubstitutionDistance(double s, double v, int32_t subst);
// The transition/transversion rate ratio that the proportions P (transitions) and Q
// (transversions) imply under Kimura's model; 1 or 1e37 at the limits.
double k2pKappaEstimate(double p, double q);

// Nucleotide formulas on a 4 x 4 tally (rows of the first taxon; A, C, G, T), row-major.
double pDistance(const double *f, const FormulaSettings &s);
double jcDistance(const double *f, const FormulaSettings &s);
double f81Distance(const double *f, const FormulaSettings &s);
double tajimaNeiDistance(const double *f, const FormulaSettings &s);
double k2pDistance(const double *f, const FormulaSettings &s);
double f84Distance(const double *f, const FormulaSettings &s);
double tamuraNeiDistance(const double *f, const FormulaSettings &s);
double k3pDistance(const double *f, const FormulaSettings &s);  // the closed form (subst all)
double k3pClassDistance(const double *f, const FormulaSettings &s);  // the class-symmetrised form
double gtrDistance(const double *f, const FormulaSettings &s);
// Hasegawa-Kishino-Yano: the distance and transition/transversion ratio whose expected
// proportions of transitions and transversions are the pair's, found by Powell's hybrid
// method; -1 when the solver does not converge.
double hky85Distance(const double *f, const FormulaSettings &s);
// The custom distance: substitution types in the given classes (class numbers per type in
// the order AC .. GT, renumbered in increasing order), with the pair's base frequencies or
// equal ones.
double customDistance(const double *f, const FormulaSettings &s, const int32_t classNumbers[6], bool equalFrequencies);
// Whether bases x and y (A 0, C 1, G 2, T 3) differ by a transition (A-G or C-T).
inline bool isTransitionPair(int x, int y) { return (x ^ y) == 2; }
// The six substitution types in the order AC, AG, AT, CG, CT, GT: the index of the pair of
// bases x != y.
int pairIndex(int x, int y);
// Classes of substitution types (0 .. classCount - 1 per type) and, filled in, the mean rate
// each class implies.
struct ClassRates {
  int classOfPair[6];
  int classCount;
  double rate[6];
};
// The distance of a symmetric 4 x 4 tally f whose row sums are pi, through the logarithm of
// the transition matrix f[x][y] / pi[x]; with adjustDiagonal the diagonal is first made to
// close every row at pi[x]. With rates, each class's mean implied rate is filled in and the
// distance is summed off the diagonal.
double computeGtrDistance(double *f, const double *pi, const FormulaSettings &s, bool adjustDiagonal,
                          ClassRates *rates);
// Each off-diagonal cell of a class becomes the class's observed total shared out in
// proportion to pi[x] pi[y]; a cell of a negative class (a rate fixed at zero) becomes 0.
void smoothPairsByClass(double *f, const double *pi, const int *classOfPair);

// Eigen decomposition of a symmetric 4 x 4 matrix by cyclic Jacobi rotations: a becomes
// diagonal (the eigenvalues) and the columns of v the eigenvectors.
void symmetricEigen4(double a[4][4], double v[4][4]);

// Formulas of k-state data (k x k tally): uncorrected, Jukes-Cantor, F81 and LogDet.
double kStatePDistance(const double *f, uint32_t k);
double kStateJcCorrection(uint32_t k, const DistanceLog &log, double p);
double kStateJcDistance(const double *f, uint32_t k, const DistanceLog &log);
double kStateF81Distance(const double *f, uint32_t k, const DistanceLog &log);
double logDetDistance(const double *f, uint32_t k);
// Restriction-site formulas on a 2 x 2 presence/absence tally (present: the state of a
// present site or fragment) with recognition sequences of siteLength bases, from the
// similarity S = 2 n_xy / (n_x + n_y); undefined when S is 0 or neither taxon has a site.
// Upholt: the proportion of differing bases 1 - S^(1/r).
double upholtDistance(const double *f, int32_t present, int32_t siteLength);
// Nei and Li, sites: substitutions per base -(3/2) ln(1 - 4q/3), q = 1 - S^(1/(2r)).
double neiLiSiteDistance(const double *f, int32_t present, int32_t siteLength);
// Nei and Li, fragments: -(2/r) ln G, G solving G = (F (3 - 2G))^(1/4) with F = S.
double neiLiFragmentDistance(const double *f, int32_t present, int32_t siteLength);
