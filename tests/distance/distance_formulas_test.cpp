// Tests of the distance corrections on small tallies whose values can be worked by hand:
// the limits where a formula becomes undefined and the parts counted apart.
#include "distance/distance_formulas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A nucleotide tally with proportion p spread evenly over the given off-diagonal cells and
// the rest evenly over the diagonal.
struct Tally {
  double f[16] = {};
  Tally(double p, std::initializer_list<std::pair<int, int>> cells) {
    for (auto [x, y] : cells) f[x * 4 + y] = p / cells.size();
    for (int x = 0; x < 4; x++) f[x * 5] = (1 - p) / 4;
  }
};
constexpr int A = 0, C = 1, G = 2, T = 3;

TEST(DistanceFormulas, JukesCantorLimitsAndGamma) {
  FormulaSettings s;
  const Tally half(0.5, {{A, C}, {A, G}, {A, T}, {C, G}, {C, T}, {G, T}});
  EXPECT_NEAR(jcDistance(half.f, s), -0.75 * std::log(1.0 / 3), 1e-12);  // about 0.824
  EXPECT_NEAR(jcDistance(half.f, s), 0.8239592165, 1e-9);
  const Tally saturated(0.75, {{A, C}, {A, G}, {A, T}, {C, G}, {C, T}, {G, T}});
  EXPECT_EQ(jcDistance(saturated.f, s), kUndefinedDistance);
  const Tally same(0, {});
  EXPECT_EQ(jcDistance(same.f, s), 0.0);
  s.log.gamma = true;
  s.log.shape = 0.7;
  EXPECT_NEAR(jcDistance(half.f, s), 0.75 * 0.7 * (std::pow(1 - 4 * 0.5 / 3, -1 / 0.7) - 1), 1e-12);
}

// Transversions alone stay defined when the transitions are saturated.
TEST(DistanceFormulas, KimuraTransversionsIgnoreSaturatedTransitions) {
  FormulaSettings s;
  const Tally f(0.6, {{A, G}, {G, A}, {C, T}, {T, C}, {A, C}});  // P = 0.48, Q = 0.12
  EXPECT_EQ(k2pDistance(f.f, s), kUndefinedDistance);
  s.subst = kCountTransversions;
  EXPECT_NEAR(k2pDistance(f.f, s), -0.5 * std::log(1 - 2 * 0.12), 1e-12);
}

// Transversions making exactly half of 12 sites (A-T 1, C-G 4, G-T 1, A-A 6): the tally's
// sum falls a rounding short of 0.5, which must not make 1 - 2Q a tiny positive number and
// the distance finite (about 9.5). ape's dist.dna K80 gives Inf, PHYLIP dnadist (Kimura) -1.
TEST(DistanceFormulas, KimuraTransversionsExactlyHalfAreSaturated) {
  FormulaSettings s;
  double f[16] = {};
  f[A * 4 + T] = 1 / 12.0;
  f[C * 4 + G] = 4 / 12.0;
  f[G * 4 + T] = 1 / 12.0;
  f[A * 5] = 6 / 12.0;
  EXPECT_EQ(k2pDistance(f, s), kUndefinedDistance);
  s.subst = kCountTransversions;
  EXPECT_EQ(k2pDistance(f, s), kUndefinedDistance);
}

// A pair of G and T only (G-G, T-G, T-T): no transition can occur, so F84 is its transversion
// part -2 R Y L(1 - Q / (2 R Y)) with R = Y = 0.5, Q = 1/3, under equal and gamma rates alike
// (the gamma form was NaN). ape's dist.dna F84 gives NaN and PHYLIP dnadist -1 here; at equal
// rates the program gave 0.54931 before as now.
TEST(DistanceFormulas, UndefinedCases) {
  FormulaSettings s;
  // No T in either sequence: Tajima-Nei needs every base.
  double noT[16] = {};
  noT[A * 5] = noT[C * 5] = noT[G * 5] = 0.3;
  noT[A * 4 + G] = 0.1;
  EXPECT_EQ(tajimaNeiDistance(noT, s), kUndefinedDistance);
  // A base met in one taxon and never in the other makes the tally singular.
  EXPECT_EQ(logDetDistance(noT, 4), kUndefinedDistance);
  double swapped[4] = {0, 0.5, 0.5, 0};
  EXPECT_EQ(logDetDistance(swapped, 2), kUndefinedDistance);
  EXPECT_EQ(kStateJcCorrection(2, s.log, 0.5), kUndefinedDistance);
  EXPECT_NEAR(kStateJcCorrection(2, s.log, 0.25), -0.5 * std::log(0.5), 1e-12);
}

// LogDet over 20 states (amino acids): the determinant of a tally of proportions shrinks like
// (1/20)^20 even for identical sequences, so the singularity test of four states (1e-10) made
// every protein distance undefined. Identical sequences give 0; a tally with 0.04 on the
// diagonal and 0.01 beside it (a circulant, whose determinant is 0.04^20 - 0.01^20) gives
// -ln(0.8) - ln(1 - 4^-20) / 20 by hand; a state met in one taxon only still makes it singular.
TEST(DistanceFormulas, LogDetOfTwentyStates) {
  constexpr int k = 20;
  double same[k * k] = {}, near[k * k] = {};
  for (int x = 0; x < k; x++) {
    same[x * (k + 1)] = 1.0 / k;
    near[x * (k + 1)] = 0.04;
    near[x * k + (x + 1) % k] = 0.01;
  }
  EXPECT_NEAR(logDetDistance(same, k), 0.0, 1e-12);
  EXPECT_NEAR(logDetDistance(near, k), -std::log(0.8) - std::log1p(-std::pow(4.0, -20)) / 20, 1e-12);
  near[0] += near[1];  // the second state never met in the second taxon
  near[1] = 0;
  near[k + 1] = 0;
  near[k] += 0.04;
  EXPECT_EQ(logDetDistance(near, k), kUndefinedDistance);
}

// Two sequences identical over 76 shared sites (29 A, 16 C, 13 G, 18 T): one minus the
// diagonal's sum is a rounding above 0 (1.1e-16) while no cell off the diagonal holds
// anything. Tajima-Nei gave undefined (no pair to weigh), the others 0.
TEST(DistanceFormulas, IdenticalSequencesWithARoundingOfDifference) {
  FormulaSettings s;
  double f[16] = {};
  const double counts[4] = {29, 16, 13, 18};
  for (int x = 0; x < 4; x++) f[x * 5] = counts[x] / 76;
  ASSERT_GT(1 - (f[0] + f[5] + f[10] + f[15]), 0.0);
  EXPECT_EQ(tajimaNeiDistance(f, s), 0.0);
  s.log.gamma = true;
  s.log.shape = 0.5;
  EXPECT_EQ(tajimaNeiDistance(f, s), 0.0);
}

// A tally of A and C alone has no transitions possible: F84 is then F81, under either
// logarithm (the gamma transform once gave "not a number" from 0/0 in the transition term).
TEST(DistanceFormulas, F84WithoutPossibleTransitionsIsF81) {
  // Tallies in which neither class holds both its bases: A/C, and G/T with a third of the
  // sites differing (ape and PHYLIP leave the latter undefined under gamma; the limit is F81).
  struct Case {
    int x, y;
    double same, differ, f81Argument;
  };
  for (const Case &k : {Case{A, C, 0.45, 0.1, 0.8}, Case{G, T, 1 / 3.0, 1 / 3.0, 1 / 3.0}}) {
    double f[16] = {};
    f[k.x * 5] = k.same;
    f[k.y * 5] = 1 - k.same - k.differ;
    f[k.x * 4 + k.y] = k.differ;
    for (bool gamma : {false, true}) {
      FormulaSettings s;
      s.log.gamma = gamma;
      s.log.shape = 0.5;
      const double want = gamma ? 0.5 * 0.5 * (std::pow(k.f81Argument, -2.0) - 1) : -0.5 * std::log(k.f81Argument);
      EXPECT_NEAR(f84Distance(f, s), want, 1e-12) << k.x << k.y << gamma;
      EXPECT_NEAR(f81Distance(f, s), want, 1e-12) << k.x << k.y << gamma;
      s.subst = kCountTransversions;
      EXPECT_NEAR(f84Distance(f, s), want, 1e-12) << k.x << k.y << gamma;
      s.subst = kCountTransitions;
      EXPECT_EQ(f84Distance(f, s), 0.0) << k.x << k.y << gamma;
    }
  }
}

TEST(DistanceFormulas, SplitsAndKappa) {
  EXPECT_EQ(splitSubstitutionDistance(0.2, 0.1, kCountAll), 0.2 + 0.1);
  EXPECT_EQ(splitSubstitutionDistance(-0.2, 0.1, kCountAll), 0.1);
  EXPECT_EQ(splitSubstitutionDistance(0.2, 0.1, kCountTransitions), 0.2);
  EXPECT_EQ(splitSubstitutionDistance(0.2, 0.1, kCountTransversions), 0.1);
  EXPECT_DOUBLE_EQ(splitSubstitutionDistance(0.2, 0.1, kCountRatio), 2.0);
  EXPECT_EQ(splitSubstitutionDistance(0.2, 0.0, kCountRatio), kUndefinedDistance);
  EXPECT_EQ(k2pKappaEstimate(0.1, 0.6), 1.0);
  EXPECT_EQ(k2pKappaEstimate(0.1, 0.0), 1e37);
  EXPECT_NEAR(k2pKappaEstimate(0.1, 0.05), 2 * std::log(0.75) / std::log(0.9) - 1, 1e-12);
}

// On a tally that fits Kimura's three-parameter model exactly, the general time-reversible
// form and the class-symmetrised form agree with the closed form.
TEST(DistanceFormulas, ReversibleFormsAgreeOnKimuraTally) {
  FormulaSettings s;
  const Tally f(0.3, {{A, G}, {G, A}, {C, T}, {T, C}, {A, T}, {T, A}, {C, G}, {G, C}, {A, C}, {C, A}, {G, T}, {T, G}});
  const double closed = k3pDistance(f.f, s);
  EXPECT_NEAR(gtrDistance(f.f, s), closed, 1e-10);
  EXPECT_NEAR(k3pClassDistance(f.f, s), closed, 1e-10);
  EXPECT_NEAR(jcDistance(f.f, s), closed, 1e-10);
  s.subst = kCountTransversions;
  EXPECT_NEAR(k3pClassDistance(f.f, s), 2 * closed / 3, 1e-10);
}

// A pair of 33 sites (tally below, rows the first taxon) whose divergence matrix has a negative
// eigenvalue: no time-reversible process produces it, so the distance is undefined, as when
// any other formula's logarithm has no positive argument. The floored logarithm made it about
// 62 and the gamma transform not a number (which the matrix then reported as too large). The
// eigenvalues of the symmetrised divergence matrix (R's eigen) are 1, 1, 0.617 and -0.0097.
TEST(DistanceFormulas, ReversibleFormsUndefinedWithoutPositiveEigenvalues) {
  const double counts[16] = {7, 0, 0, 0, 0, 4, 3, 1, 0, 2, 2, 1, 0, 0, 4, 9};
  double f[16];
  for (int k = 0; k < 16; k++) f[k] = counts[k] / 33;
  for (bool gamma : {false, true})
    for (int subst : {kCountAll, kCountTransitions, kCountTransversions}) {
      FormulaSettings s;
      s.log.gamma = gamma;
      s.log.shape = 0.7;
      s.subst = subst;
      EXPECT_EQ(gtrDistance(f, s), kUndefinedDistance) << gamma << subst;
    }
}

} // namespace

namespace {

// The tally HKY85 expects after distance d with ratio kappa and base frequencies pi, from
// the published closed-form transition probabilities (Hasegawa, Kishino and Yano 1985).
void hkyTally(const double pi[4], double kappa, double d, double f[16]) {
  const double piR = pi[0] + pi[2], piY = pi[1] + pi[3];
  const double beta = d / (2 * kappa * (pi[0] * pi[2] + pi[1] * pi[3]) + 2 * piR * piY);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      const double group = (j == 0 || j == 2) ? piR : piY;
      const double a = 1 + group * (kappa - 1);
      double p;
      if ((i ^ j) & 1)
        p = pi[j] * (1 - std::exp(-beta));
      else if (i == j)
        p = pi[j] + pi[j] * (1 / group - 1) * std::exp(-beta) + (group - pi[j]) / group * std::exp(-beta * a);
      else
        p = pi[j] + pi[j] * (1 / group - 1) * std::exp(-beta) - pi[j] / group * std::exp(-beta * a);
      f[i * 4 + j] = pi[i] * p;
    }
}

// The solver finds the distance a tally was made with; with equal frequencies HKY85 is
// Kimura's model; identical sequences give 0 without a solve.
TEST(DistanceFormulas, Hky85RecoversItsDistance) {
  FormulaSettings s;
  const double pi[4] = {0.35, 0.15, 0.2, 0.3};
  for (double d : {0.05, 0.3, 0.9}) {
    double f[16];
    hkyTally(pi, 4.0, d, f);
    EXPECT_NEAR(hky85Distance(f, s), d, 1e-7) << d;
  }
  const double equal[4] = {0.25, 0.25, 0.25, 0.25};
  double f[16];
  hkyTally(equal, 3.0, 0.4, f);
  EXPECT_NEAR(hky85Distance(f, s), k2pDistance(f, s), 1e-7);
  s.subst = kCountTransversions;
  EXPECT_NEAR(hky85Distance(f, s), k2pDistance(f, s), 1e-7);
  s.subst = kCountAll;
  const Tally same(0, {});
  EXPECT_EQ(hky85Distance(same.f, s), 0.0);
}

// A pair of 77 sites (rows the first taxon) with transitions 24/77 and transversions 29/77 at
// its base frequencies: no distance and ratio of HKY85 give both (the least squares of the two
// residuals, found in R from 16 starts, stays above 1e-6). The solver stopped where it began
// (distance 1, the ratio 1e37 that Kimura's estimate gives for saturated transitions) and
// reported convergence, which made the distance 1.
// Transitions only (16 sites: A-A 5, G-G 6, T-C 2, T-T 3) start the solver at the same ratio;
// it stops 3e-6 short of the root that exists, at 0.148758 for R's 0.148762, and that stays
// the distance.
TEST(DistanceFormulas, Hky85WithoutSolutionIsUndefined) {
  const double counts[16] = {7, 2, 3, 3, 5, 4, 2, 9, 8, 5, 7, 2, 7, 4, 3, 6};
  double f[16];
  for (int k = 0; k < 16; k++) f[k] = counts[k] / 77;
  for (int subst : {kCountAll, kCountTransversions}) {
    FormulaSettings s;
    s.subst = subst;
    EXPECT_EQ(hky85Distance(f, s), kUndefinedDistance) << subst;
  }
  const double transitionsOnly[16] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 2, 0, 3};
  for (int k = 0; k < 16; k++) f[k] = transitionsOnly[k] / 16;
  EXPECT_NEAR(hky85Distance(f, FormulaSettings{}), 0.148762, 1e-5);
}

} // namespace

namespace {

// Fewer transitions than any positive ratio gives (none at all, or 2% beside 30% transversions
// at equal frequencies): Kimura's and F84's transition parts fall below 0 and their distances
// are still the sums of the two parts, as R ape 5.7 dist.dna gives them (K80 and F84 alike).
// HKY85 keeps the root its solver finds there, whose ratio is below 0, and agrees with them;
// counted apart, the transitions are 0 and the transversions their own distance.
TEST(DistanceFormulas, TransitionPartsBelowZero) {
  struct Case {
    double transitions, transversions, ape;
  };
  for (const Case &c : {Case{0.0, 0.3, 0.4074101549}, Case{0.02, 0.3, 0.4368304049}}) {
    double f[16] = {};
    for (int x = 0; x < 4; x++)
      for (int y = 0; y < 4; y++)
        f[x * 4 + y] = x == y ? (1 - c.transitions - c.transversions) / 4
                              : isTransitionPair(x, y) ? c.transitions / 4 : c.transversions / 8;
    FormulaSettings s;
    EXPECT_NEAR(k2pDistance(f, s), c.ape, 1e-9) << c.transitions;
    EXPECT_NEAR(f84Distance(f, s), c.ape, 1e-9) << c.transitions;
    EXPECT_NEAR(hky85Distance(f, s), c.ape, 1e-7) << c.transitions;
    s.subst = kCountTransitions;
    EXPECT_EQ(hky85Distance(f, s), 0.0) << c.transitions;
    EXPECT_EQ(k2pDistance(f, s), 0.0) << c.transitions;
    s.subst = kCountTransversions;
    EXPECT_NEAR(hky85Distance(f, s), k2pDistance(f, s), 1e-7) << c.transitions;
  }
}

} // namespace

namespace {

// The custom distance with every substitution type in one class and the pair's base
// frequencies is F81, solved in closed form: R ape 5.7 dist.dna F81 gives 0.4191522063 for the
// first pair (100 sites) and NaN for the second (40 sites, 34 of them different), which is
// undefined, not the 1 a solver would start from.
TEST(DistanceFormulas, CustomWithOneClassIsF81) {
  struct Case {
    double counts[16];
    double ape;
  };
  const Case cases[] = {
      {{20, 3, 4, 2, 2, 10, 1, 3, 5, 2, 15, 2, 1, 4, 3, 23}, 0.4191522063},
      {{2, 3, 4, 2, 2, 1, 1, 3, 5, 2, 1, 2, 1, 4, 3, 2}, kUndefinedDistance},
  };
  const int32_t oneClass[6] = {0, 0, 0, 0, 0, 0};
  for (const Case &c : cases) {
    double f[16], total = 0;
    for (double w : c.counts) total += w;
    for (int k = 0; k < 16; k++) f[k] = c.counts[k] / total;
    const FormulaSettings s;
    EXPECT_NEAR(f81Distance(f, s), c.ape, 1e-9) << c.ape;
    EXPECT_NEAR(customDistance(f, s, oneClass, false), c.ape, 1e-9) << c.ape;
  }
}

} // namespace

namespace {

// A pair of 150 sites near saturation under gamma rates (shape 0.5; rows the first taxon): the
// custom distance with HKY85's classes (transversions one class, transitions another) is
// HKY85's, whose root R finds by nested one-dimensional searches at distance 4.42105042 and
// ratio 0.00444466. The closed form that starts the custom solve is undefined there, and from
// the distance 1 the solver stalled: the custom distance was undefined.
TEST(DistanceFormulas, CustomWithHky85ClassesNearSaturation) {
  const double counts[16] = {36, 5, 4, 14, 8, 4, 1, 3, 6, 1, 9, 6, 18, 3, 4, 28};
  double f[16];
  for (int k = 0; k < 16; k++) f[k] = counts[k] / 150;
  const int32_t hkyClasses[6] = {0, 1, 0, 0, 1, 0};
  FormulaSettings s;
  s.log.gamma = true;
  s.log.shape = 0.5;
  EXPECT_NEAR(hky85Distance(f, s), 4.42105042, 1e-6);
  EXPECT_NEAR(customDistance(f, s, hkyClasses, false), 4.42105042, 1e-6);
  s.subst = kCountTransversions;
  EXPECT_NEAR(customDistance(f, s, hkyClasses, false), hky85Distance(f, s), 1e-6);
}

} // namespace

namespace {

// A pair of 101 sites differing by transitions only (rows the first taxon): the custom distance
// with HKY85's classes is HKY85's, however the two classes are numbered. With transversions
// numbered first, their class (no change, rate 0) was the one nearest rate 1 and started the
// transitions at an infinite ratio: the solve broke down at once, and the second try, from
// equal rates, ran the ratio up without end, so the distance was undefined.
TEST(DistanceFormulas, CustomWithAnUnchangedClassIsHky85) {
  const double counts[16] = {20, 0, 2, 0, 0, 14, 0, 19, 6, 0, 11, 0, 0, 11, 0, 18};
  double f[16];
  for (int k = 0; k < 16; k++) f[k] = counts[k] / 101;
  const int32_t transversionsFirst[6] = {0, 1, 0, 0, 1, 0}, transitionsFirst[6] = {1, 0, 1, 1, 0, 1};
  for (int subst : {kCountAll, kCountTransitions}) {
    FormulaSettings s;
    s.subst = subst;
    const double hky = hky85Distance(f, s);
    EXPECT_NEAR(hky, 0.7440295338, 1e-7) << subst;
    EXPECT_NEAR(customDistance(f, s, transversionsFirst, false), hky, 1e-7) << subst;
    EXPECT_NEAR(customDistance(f, s, transitionsFirst, false), hky, 1e-7) << subst;
  }
}

} // namespace

// Pairs of a class fixed at zero (negative) take no share and become 0; the other classes
// share their own totals (a zero class was once read as the index -1, below the tallies).
TEST(DistanceFormulas, SmoothingLeavesZeroClassesAtZero) {
  const double pi[4] = {0.25, 0.25, 0.25, 0.25};
  const int classes[6] = {-1, 0, -1, -1, 1, -1};  // AC AG AT CG CT GT: only AG and CT free
  Tally t(0.4, {{A, C}, {A, G}, {G, A}, {C, T}, {G, T}});
  smoothPairsByClass(t.f, pi, classes);
  for (auto [x, y] : {std::pair{A, C}, {C, A}, {A, T}, {T, A}, {C, G}, {G, C}, {G, T}, {T, G}})
    EXPECT_EQ(t.f[x * 4 + y], 0.0) << x << y;
  EXPECT_NEAR(t.f[A * 4 + G], 0.08, 1e-15);  // (0.08 + 0.08) / 2
  EXPECT_NEAR(t.f[G * 4 + A], 0.08, 1e-15);
  EXPECT_NEAR(t.f[C * 4 + T], 0.04, 1e-15);  // (0.08 + 0) / 2
  EXPECT_NEAR(t.f[T * 4 + C], 0.04, 1e-15);
}
