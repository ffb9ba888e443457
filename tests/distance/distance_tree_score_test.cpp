// Tests of the distance criterion's tree scores: every objective and negative-length rule on
// resolved and unresolved trees against values computed independently in R, the layout of
// trees hung in other ways, the bound, and the weights the settings ask for.
#include "distance/distance_tree_score.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "distance/distance_options.h"
#include "distance/dscores_statistics.h"
#include "distance/laurasiatherian_references.h"
#include "support/print_capture.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

// A matrix of n taxa from its lower triangle without the diagonal, in row order.
DistanceMatrix matrixOf(uint32_t n, const double *lower) {
  DistanceMatrix m;
  m.taxonCount = n;
  m.values.assign(size_t(n) * (n + 1) / 2, 0.0);
  m.computed = true;
  size_t k = 0;
  for (uint32_t i = 1; i < n; i++)
    for (uint32_t j = 0; j < i; j++) m.at(i, j) = lower[k++];
  return m;
}

DistanceMatrix jukesCantorMatrix() { return matrixOf(9, testing_support::kJukesCantor.data()); }

struct TreeDeleter {
  void operator()(Tree *tree) const { freeTree(tree, true); }
};
using TreePtr = std::unique_ptr<Tree, TreeDeleter>;

// A tree of ntax taxa from nested parentheses of taxon numbers, the outer group held by an
// internal node; with hangFromTip it is then hung from taxon 0 as unrooted trees are stored.
TreePtr treeOf(uint32_t ntax, const std::string &text, bool hangFromTip = true) {
  TreePtr tree(newTree(ntax, 0, true));
  resetTree(tree.get(), ntax);
  uint32_t nextInternal = ntax + 1;
  size_t at = 0;
  auto parse = [&](auto &self) -> TreeNode * {
    if (text[at] == '(') {
      TreeNode *node = &tree->nodes[nextInternal++];
      at++;
      for (;;) {
        appendChild(node, self(self));
        if (text[at++] == ')') break;
      }
      return node;
    }
    uint32_t taxon = 0;
    while (std::isdigit(static_cast<unsigned char>(text[at]))) taxon = taxon * 10 + (text[at++] - '0');
    return &tree->tips[taxon];
  };
  TreeNode *top = parse(parse);
  tree->root = top;
  tree->tipCount = ntax;
  tree->flags &= ~(kTreeRooted | kTreeListsValid | kTreeSetsValid);
  if (hangFromTip) rerootAtNode(tree.get(), &tree->tips[0], true);
  return tree;
}

// The fitted path lengths between taxa, lower triangle in row order.
std::vector<double> pathsByTaxon(const DistanceScoring &state) {
  std::vector<double> paths;
  fittedPathLengths(state, paths);
  const uint32_t t = state.layout.tips;
  std::vector<uint32_t> tipOfTaxon(t);
  for (uint32_t i = 0; i < t; i++) tipOfTaxon[state.tipTaxa[i]] = i;
  std::vector<double> out;
  for (uint32_t a = 1; a < t; a++)
    for (uint32_t b = 0; b < a; b++) out.push_back(paths[size_t(tipOfTaxon[a]) * t + tipOfTaxon[b]]);
  return out;
}

class DistanceTreeScoreTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = distanceOptions; }
  void TearDown() override { distanceOptions = saved_; }
  std::unique_ptr<DistanceScoring> stateFor(int32_t objective, double power, int32_t negBrLen) {
    distanceOptions.objective = objective;
    distanceOptions.power = power;
    distanceOptions.lsWts = kWeightsStandard;
    distanceOptions.negBrLen = negBrLen;
    std::unique_ptr<DistanceScoring> state = newDistanceScoring(jukesCantorMatrix(), false);
    EXPECT_EQ(checkDistanceWeights(*state, false), 0);
    return state;
  }
  DistanceOptions saved_{};
};

struct ScoreCase {
  const char *what;
  const char *tree;
  int32_t objective;
  double power;
  int32_t negBrLen;
  bool forOutput;
  double value;
  std::vector<double> paths;  // empty: not checked
};

// Reference values: R 4 with ape 5.7, phangorn 2.11 and quadprog on the Jukes-Cantor distances
// of laurasiatherian_references.h, taxon k labelled t<k>, tree unroot(read.tree(text)). With
// X = designTree(tree, "unrooted") (columns matched to tree$edge), y the distances in X's row
// order and pair weights w: lengths s = solve(t(X) %*% (w * X), t(X) %*% (w * y)), or with
// non-negative lengths solve.QP(t(X) %*% (w * X), t(X) %*% (w * y), diag(ncol(X)),
// rep(0, ncol(X)))$solution (the unweighted one equals phangorn's nnls.tree(d, tree,
// "unrooted")); LS value sum(w * (y - X %*% s)^2), ME value sum(s), paths cophenetic() of
// the tree with s as edge lengths. Weights: 1, or 1 / y^2 for power 2; balanced minimum
// evolution: per pair prod(1 / (degree - 1)) over the inner nodes of nodepath(tree, i, j),
// its value sum(w * y). Counted as zero: sum((y - paths of pmax(s, 0))^2); by absolute
// value: sum(abs(s)).
const std::vector<ScoreCase> kScoreCases = {
    {"A: LS unweighted, negative lengths allowed", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveLeastSquares, 0, kNegativeAllow, true, 0.0299262508916,
     {0.2047886579, 0.2033794021, 0.0598944200, 0.1774035856, 0.1210128576, 0.1196036019, 0.1832991378, 0.1269084098, 0.1254991541, 0.1278726864, 0.2227300750, 0.1663393470, 0.1649300913, 0.1673036236, 0.2136412500, 0.2813742571, 0.2249835291, 0.2235742734, 0.2086612748, 0.2145568271, 0.2539877642, 0.2470860685, 0.1906953405, 0.1892860848, 0.1743730863, 0.1802686385, 0.2196995757, 0.1785088900, 0.2598897361, 0.2034990081, 0.2020897524, 0.1871767539, 0.1930723062, 0.2325032433, 0.2020784543, 0.1677902657}},
    {"A: LS unweighted, negative lengths prohibited", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveLeastSquares, 0, kNegativeProhibit, true, 0.0325918996296,
     {0.1951809966, 0.1937717409, 0.0598944200, 0.1822382229, 0.1242462180, 0.1228369623, 0.1939112143, 0.1359192095, 0.1345099537, 0.1229764357, 0.2333421514, 0.1753501466, 0.1739408909, 0.1624073729, 0.1740803643, 0.2790931011, 0.2211010963, 0.2196918406, 0.2081583226, 0.2198313140, 0.2592622511, 0.2448049126, 0.1868129077, 0.1854036520, 0.1738701340, 0.1855431254, 0.2249740626, 0.1785088900, 0.2576085802, 0.1996165753, 0.1982073196, 0.1866738016, 0.1983467930, 0.2377777302, 0.2020784543, 0.1677902657}},
    {"A: LS unweighted, negative lengths counted as zero", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveLeastSquares, 0, kNegativeSetZero, true, 0.0439435598254,
     {}},
    {"A: ME, negative lengths allowed", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveME, 0, kNegativeAllow, true, 0.792988636111,
     {0.2047886579, 0.2033794021, 0.0598944200, 0.1774035856, 0.1210128576, 0.1196036019, 0.1832991378, 0.1269084098, 0.1254991541, 0.1278726864, 0.2227300750, 0.1663393470, 0.1649300913, 0.1673036236, 0.2136412500, 0.2813742571, 0.2249835291, 0.2235742734, 0.2086612748, 0.2145568271, 0.2539877642, 0.2470860685, 0.1906953405, 0.1892860848, 0.1743730863, 0.1802686385, 0.2196995757, 0.1785088900, 0.2598897361, 0.2034990081, 0.2020897524, 0.1871767539, 0.1930723062, 0.2325032433, 0.2020784543, 0.1677902657}},
    {"A: ME, negative lengths prohibited", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveME, 0, kNegativeProhibit, true, 0.769069582991,
     {0.1951809966, 0.1937717409, 0.0598944200, 0.1822382229, 0.1242462180, 0.1228369623, 0.1939112143, 0.1359192095, 0.1345099537, 0.1229764357, 0.2333421514, 0.1753501466, 0.1739408909, 0.1624073729, 0.1740803643, 0.2790931011, 0.2211010963, 0.2196918406, 0.2081583226, 0.2198313140, 0.2592622511, 0.2448049126, 0.1868129077, 0.1854036520, 0.1738701340, 0.1855431254, 0.2249740626, 0.1785088900, 0.2576085802, 0.1996165753, 0.1982073196, 0.1866738016, 0.1983467930, 0.2377777302, 0.2020784543, 0.1677902657}},
    {"A: ME, negative lengths counted by absolute value", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveME, 0, kNegativeAbsolute, true, 0.861780059167,
     {}},
    {"A: LS power 2, negative lengths allowed", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveLeastSquares, 2, kNegativeAllow, true, 0.944207196904,
     {0.2029628094, 0.2052023603, 0.0598944200, 0.1620138557, 0.0839606722, 0.0862002231, 0.1760114429, 0.0979582593, 0.1001978102, 0.0979721927, 0.2230705437, 0.1450173601, 0.1472569110, 0.1450312936, 0.2136412500, 0.2960971016, 0.2180439181, 0.2202834690, 0.1922832199, 0.2062808070, 0.2533399079, 0.2616974554, 0.1836442718, 0.1858838227, 0.1578835736, 0.1718811607, 0.2189402616, 0.1785088900, 0.2770295390, 0.1989763554, 0.2012159063, 0.1732156572, 0.1872132444, 0.2342723452, 0.2019977374, 0.1675980911}},
    {"A: LS power 2, negative lengths prohibited", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveLeastSquares, 2, kNegativeProhibit, true, 1.08161502008,
     {0.1851998477, 0.1876868293, 0.0598944200, 0.1728410502, 0.0853564377, 0.0878434193, 0.1910791054, 0.1035944929, 0.1060814744, 0.0912356954, 0.2394158572, 0.1519312447, 0.1544182263, 0.1395724472, 0.1578105024, 0.2949825761, 0.2074979636, 0.2099849451, 0.1951391661, 0.2133772212, 0.2617139731, 0.2604238585, 0.1729392460, 0.1754262276, 0.1605804485, 0.1788185037, 0.2271552556, 0.1785088900, 0.2762642406, 0.1887796281, 0.1912666096, 0.1764208306, 0.1946588857, 0.2429956376, 0.2020925359, 0.1675338184}},
    {"A: BME value alone", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveBalancedME, 0, kNegativeAllow, false, 0.793280432812,
     {}},
    {"A: BME fitted for output", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveBalancedME, 0, kNegativeAllow, true, 0.793280432812,
     {0.2038960084, 0.2042720516, 0.0598944200, 0.1806943666, 0.1207488481, 0.1211248913, 0.1682224784, 0.1082769600, 0.1086530031, 0.1121800006, 0.2390387872, 0.1790932688, 0.1794693119, 0.1829963094, 0.2136412500, 0.2772356866, 0.2172901681, 0.2176662113, 0.2181617456, 0.2056898575, 0.2765061663, 0.2420506409, 0.1821051225, 0.1824811656, 0.1829767000, 0.1705048119, 0.2413211206, 0.1785088900, 0.2534674019, 0.1935218834, 0.1938979266, 0.1943934609, 0.1819215728, 0.2527378816, 0.2025268828, 0.1673418372}},
    {"A: BME, negative lengths prohibited", "(0,(1,2),((3,(4,5)),((6,7),8)))", kObjectiveBalancedME, 0, kNegativeProhibit, true, 0.793280432812,
     {0.1964613482, 0.1968373914, 0.0598944200, 0.1815988857, 0.1216533673, 0.1220294104, 0.1935181227, 0.1335726042, 0.1339486474, 0.1187101417, 0.2643344314, 0.2043889130, 0.2047649561, 0.1895264505, 0.2014456874, 0.2790049253, 0.2190594069, 0.2194354500, 0.2041969443, 0.2161161813, 0.2869324901, 0.2438198797, 0.1838743612, 0.1842504044, 0.1690118987, 0.1809311357, 0.2517474444, 0.1785088900, 0.2552366406, 0.1952911222, 0.1956671653, 0.1804286596, 0.1923478966, 0.2631642054, 0.2025268828, 0.1673418372}},
    {"B: LS unweighted, negative lengths allowed", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveLeastSquares, 0, kNegativeAllow, true, 0.0426116906659,
     {0.2061551422, 0.1965583932, 0.1132047643, 0.1904228044, 0.1273983859, 0.1178016369, 0.1950662146, 0.1320417962, 0.1224450471, 0.1286229686, 0.2508459803, 0.1878215619, 0.1782248128, 0.1871526358, 0.1917960460, 0.2679110346, 0.1845574057, 0.2322731100, 0.1891542783, 0.1937976886, 0.2495774543, 0.2374992632, 0.1744748447, 0.1648780957, 0.1738059187, 0.1784493289, 0.1634945600, 0.2362307371, 0.2354920875, 0.1724676690, 0.1628709200, 0.1690488414, 0.2228993200, 0.2322219189, 0.2342235614, 0.2188752017}},
    {"B: LS unweighted, negative lengths prohibited", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveLeastSquares, 0, kNegativeProhibit, true, 0.046846884734,
     {0.1938526132, 0.1924433575, 0.1236105932, 0.1917505989, 0.1229178346, 0.1215085789, 0.2034235903, 0.1345908261, 0.1331815703, 0.1324888118, 0.2520910076, 0.1832582433, 0.1818489876, 0.1811562290, 0.1928292204, 0.2637959989, 0.1949632346, 0.1935539789, 0.1928612203, 0.2045342118, 0.2532016290, 0.2387442904, 0.1699115261, 0.1685022704, 0.1678095118, 0.1794825033, 0.1634945600, 0.2398549118, 0.2438494632, 0.1750166989, 0.1736074432, 0.1729146846, 0.1845876761, 0.2332550933, 0.2449600846, 0.2199083761}},
    {"B: LS unweighted, negative lengths counted as zero", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveLeastSquares, 0, kNegativeSetZero, true, 0.0766392739724,
     {}},
    {"B: ME, negative lengths allowed", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveME, 0, kNegativeAllow, true, 0.862762662736,
     {0.2061551422, 0.1965583932, 0.1132047643, 0.1904228044, 0.1273983859, 0.1178016369, 0.1950662146, 0.1320417962, 0.1224450471, 0.1286229686, 0.2508459803, 0.1878215619, 0.1782248128, 0.1871526358, 0.1917960460, 0.2679110346, 0.1845574057, 0.2322731100, 0.1891542783, 0.1937976886, 0.2495774543, 0.2374992632, 0.1744748447, 0.1648780957, 0.1738059187, 0.1784493289, 0.1634945600, 0.2362307371, 0.2354920875, 0.1724676690, 0.1628709200, 0.1690488414, 0.2228993200, 0.2322219189, 0.2342235614, 0.2188752017}},
    {"B: ME, negative lengths prohibited", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveME, 0, kNegativeProhibit, true, 0.828224418571,
     {0.1938526132, 0.1924433575, 0.1236105932, 0.1917505989, 0.1229178346, 0.1215085789, 0.2034235903, 0.1345908261, 0.1331815703, 0.1324888118, 0.2520910076, 0.1832582433, 0.1818489876, 0.1811562290, 0.1928292204, 0.2637959989, 0.1949632346, 0.1935539789, 0.1928612203, 0.2045342118, 0.2532016290, 0.2387442904, 0.1699115261, 0.1685022704, 0.1678095118, 0.1794825033, 0.1634945600, 0.2398549118, 0.2438494632, 0.1750166989, 0.1736074432, 0.1729146846, 0.1845876761, 0.2332550933, 0.2449600846, 0.2199083761}},
    {"B: ME, negative lengths counted by absolute value", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveME, 0, kNegativeAbsolute, true, 0.984345596153,
     {}},
    {"B: LS power 2, negative lengths allowed", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveLeastSquares, 2, kNegativeAllow, true, 1.32909355822,
     {0.2004511296, 0.1987118804, 0.0658219303, 0.1765671886, 0.0863080902, 0.0845688410, 0.1905806705, 0.1003215721, 0.0985823229, 0.0975034734, 0.2651272505, 0.1748681521, 0.1731289029, 0.1730915440, 0.1871050258, 0.2772665027, 0.1443765526, 0.2322731100, 0.1631234633, 0.1771369452, 0.2516835252, 0.2485552948, 0.1582961964, 0.1565569472, 0.1565195883, 0.1705330702, 0.1634945600, 0.2351115695, 0.2418329175, 0.1515738191, 0.1498345699, 0.1487557204, 0.2228993200, 0.2383572728, 0.2283891921, 0.2217853172}},
    {"B: LS power 2, negative lengths prohibited", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveLeastSquares, 2, kNegativeProhibit, true, 1.52890868954,
     {0.1832437788, 0.1856363676, 0.0698157360, 0.1831812616, 0.0827028953, 0.0850954841, 0.2003733750, 0.0998950087, 0.1022875975, 0.0998324915, 0.2693028786, 0.1688245123, 0.1712171011, 0.1687619951, 0.1859541085, 0.2732200133, 0.1573993817, 0.1597919705, 0.1726791297, 0.1898712431, 0.2588007467, 0.2525576224, 0.1520792560, 0.1544718449, 0.1520167389, 0.1692088523, 0.1634945600, 0.2420554905, 0.2544953471, 0.1540169807, 0.1564095695, 0.1539544635, 0.1711465769, 0.2400760806, 0.2439932152, 0.2233308243}},
    {"B: BME value alone", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveBalancedME, 0, kNegativeAllow, false, 0.864224390625,
     {}},
    {"B: BME fitted for output", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveBalancedME, 0, kNegativeAllow, true, 0.864224390625,
     {0.2050326069, 0.1739385981, 0.0911174000, 0.1916691638, 0.1281830556, 0.0970890469, 0.1739412178, 0.1104551097, 0.0793611009, 0.1153809941, 0.2529617831, 0.1894756750, 0.1583816662, 0.1974830131, 0.1797550672, 0.2894659681, 0.2066447700, 0.2322731100, 0.2126164169, 0.1948884709, 0.2739090362, 0.2389694844, 0.1754833762, 0.1443893675, 0.1834907144, 0.1657627684, 0.1634945600, 0.2599167375, 0.2408510397, 0.1773649316, 0.1462709228, 0.1822908159, 0.2228993200, 0.2466648891, 0.2617982928, 0.2326725903}},
    {"B: BME, negative lengths prohibited", "(0,(1,(2,6)),((3,(4,8)),(5,7)))", kObjectiveBalancedME, 0, kNegativeProhibit, true, 0.864224390625,
     {0.1844987446, 0.1819657056, 0.1049982941, 0.1869695540, 0.1100021425, 0.1074691035, 0.2008305833, 0.1238631718, 0.1213301328, 0.1263339812, 0.2543736600, 0.1774062485, 0.1748732095, 0.1798770579, 0.1937380872, 0.2974930756, 0.2205256641, 0.2179926251, 0.2229964735, 0.2368575028, 0.2904005795, 0.2403813612, 0.1634139498, 0.1608809107, 0.1658847591, 0.1797457884, 0.1634945600, 0.2764082807, 0.2677404052, 0.1907729937, 0.1882399547, 0.1932438031, 0.2071048324, 0.2606479091, 0.3037673247, 0.2466556103}},
    {"C: LS unweighted, negative lengths allowed", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveLeastSquares, 0, kNegativeAllow, true, 0.00997368750148,
     {0.2028452100, 0.1696100940, 0.1007773298, 0.1689173355, 0.1000845712, 0.0788612086, 0.1805903269, 0.1117575626, 0.0905342000, 0.0898414414, 0.2612935629, 0.1924607986, 0.2089150614, 0.2082223028, 0.2198952943, 0.2836430383, 0.2148102740, 0.2312645368, 0.2305717783, 0.2422447697, 0.2015275581, 0.2493548497, 0.1805220855, 0.1969763483, 0.1962835897, 0.2079565811, 0.1672393695, 0.1846608310, 0.2636965026, 0.1948637383, 0.2113180011, 0.2106252425, 0.2222982340, 0.1815810224, 0.1990024838, 0.1647142952}},
    {"C: LS unweighted, negative lengths prohibited", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveLeastSquares, 0, kNegativeProhibit, true, 0.0117693488546,
     {0.1667074800, 0.1756330490, 0.1068002848, 0.1749402905, 0.1061075262, 0.0788612086, 0.1866132819, 0.1177805176, 0.0905342000, 0.0898414414, 0.2658107791, 0.1969780149, 0.2059035839, 0.2052108253, 0.2168838168, 0.2881602546, 0.2193274903, 0.2282530593, 0.2275603008, 0.2392332922, 0.2015275581, 0.2538720660, 0.1850393017, 0.1939648708, 0.1932721122, 0.2049451036, 0.1672393695, 0.1846608310, 0.2682137189, 0.1993809546, 0.2083065236, 0.2076137650, 0.2192867565, 0.1815810224, 0.1990024838, 0.1647142952}},
    {"C: LS unweighted, negative lengths counted as zero", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveLeastSquares, 0, kNegativeSetZero, true, 0.0186153077634,
     {}},
    {"C: ME, negative lengths allowed", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveME, 0, kNegativeAllow, true, 0.753409835458,
     {0.2028452100, 0.1696100940, 0.1007773298, 0.1689173355, 0.1000845712, 0.0788612086, 0.1805903269, 0.1117575626, 0.0905342000, 0.0898414414, 0.2612935629, 0.1924607986, 0.2089150614, 0.2082223028, 0.2198952943, 0.2836430383, 0.2148102740, 0.2312645368, 0.2305717783, 0.2422447697, 0.2015275581, 0.2493548497, 0.1805220855, 0.1969763483, 0.1962835897, 0.2079565811, 0.1672393695, 0.1846608310, 0.2636965026, 0.1948637383, 0.2113180011, 0.2106252425, 0.2222982340, 0.1815810224, 0.1990024838, 0.1647142952}},
    {"C: ME, negative lengths prohibited", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveME, 0, kNegativeProhibit, true, 0.739105317333,
     {0.1667074800, 0.1756330490, 0.1068002848, 0.1749402905, 0.1061075262, 0.0788612086, 0.1866132819, 0.1177805176, 0.0905342000, 0.0898414414, 0.2658107791, 0.1969780149, 0.2059035839, 0.2052108253, 0.2168838168, 0.2881602546, 0.2193274903, 0.2282530593, 0.2275603008, 0.2392332922, 0.2015275581, 0.2538720660, 0.1850393017, 0.1939648708, 0.1932721122, 0.2049451036, 0.1672393695, 0.1846608310, 0.2682137189, 0.1993809546, 0.2083065236, 0.2076137650, 0.2192867565, 0.1815810224, 0.1990024838, 0.1647142952}},
    {"C: ME, negative lengths counted by absolute value", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveME, 0, kNegativeAbsolute, true, 0.803099214208,
     {}},
    {"C: LS power 2, negative lengths allowed", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveLeastSquares, 2, kNegativeAllow, true, 0.312825651933,
     {0.2028452100, 0.1595749374, 0.0691983494, 0.1650080435, 0.0746314555, 0.0745344747, 0.1795973104, 0.0892207224, 0.0891237416, 0.0945568477, 0.2753742314, 0.1849976434, 0.2038830698, 0.2093161759, 0.2239054428, 0.2971234070, 0.2067468189, 0.2256322453, 0.2310653514, 0.2456546183, 0.2006391739, 0.2632697184, 0.1728931303, 0.1917785567, 0.1972116629, 0.2118009297, 0.1667854853, 0.1837597559, 0.2784428063, 0.1880662183, 0.2069516447, 0.2123847508, 0.2269740177, 0.1819585732, 0.1989328438, 0.1650791552}},
    {"C: LS power 2, negative lengths prohibited", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveLeastSquares, 2, kNegativeProhibit, true, 0.38317523201,
     {0.1562747993, 0.1654332071, 0.0702410294, 0.1710734943, 0.0758813166, 0.0743821815, 0.1858115070, 0.0906193293, 0.0891201942, 0.0947604814, 0.2856039444, 0.1904117667, 0.1995701745, 0.2052104617, 0.2199484744, 0.3070816568, 0.2118894792, 0.2210478870, 0.2266881742, 0.2414261869, 0.2006350081, 0.2733116904, 0.1781195127, 0.1872779206, 0.1929182077, 0.2076562204, 0.1668650417, 0.1838479844, 0.2883006242, 0.1931084465, 0.2022668544, 0.2079071415, 0.2226451542, 0.1818539755, 0.1988369182, 0.1650669518}},
    {"C: BME value alone", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveBalancedME, 0, kNegativeAllow, false, 0.753671808472,
     {}},
    {"C: BME fitted for output", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveBalancedME, 0, kNegativeAllow, true, 0.753671808472,
     {0.2028452100, 0.1748314151, 0.0973367026, 0.1707465439, 0.0932518314, 0.0772497899, 0.1865327197, 0.1090380072, 0.0930359657, 0.0889510944, 0.2677203211, 0.1902256086, 0.2092814624, 0.2051965911, 0.2209827669, 0.2868891965, 0.2093944840, 0.2284503378, 0.2243654665, 0.2401516424, 0.1993948501, 0.2523570853, 0.1748623728, 0.1939182265, 0.1898333553, 0.2056195311, 0.1648627389, 0.1801514924, 0.2735847074, 0.1960899949, 0.2151458486, 0.2110609774, 0.2268471532, 0.1860903610, 0.2013791144, 0.1668470032}},
    {"C: BME, negative lengths prohibited", "(0,1,((2,3,4),(5,(6,7,8))))", kObjectiveBalancedME, 0, kNegativeProhibit, true, 0.753671808472,
     {0.1910777978, 0.1865988273, 0.1091041148, 0.1825139560, 0.1050192435, 0.0772497899, 0.1983001319, 0.1208054194, 0.0930359657, 0.0889510944, 0.2794877333, 0.2019930208, 0.1975140502, 0.1934291790, 0.2092153548, 0.2986566087, 0.2211618962, 0.2166829256, 0.2125980544, 0.2283842302, 0.1993948501, 0.2641244974, 0.1866297849, 0.1821508144, 0.1780659431, 0.1938521190, 0.1648627389, 0.1801514924, 0.2853521195, 0.2078574070, 0.2033784365, 0.1992935652, 0.2150797410, 0.1860903610, 0.2013791144, 0.1668470032}},
};

TEST_F(DistanceTreeScoreTest, ObjectivesAndNegativeLengthRulesMatchReferenceFits) {
  for (const ScoreCase &c : kScoreCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DistanceScoring> state = stateFor(c.objective, c.power, c.negBrLen);
    TreePtr tree = treeOf(9, c.tree);
    double score = 0;
    ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), c.forOutput, 1e37, &score), 0);
    EXPECT_NEAR(score, c.value, 1e-9 * std::max(1.0, c.value));
    if (c.paths.empty()) continue;
    const std::vector<double> got = pathsByTaxon(*state);
    ASSERT_EQ(got.size(), c.paths.size());
    for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], c.paths[k], 2e-9) << "pair " << k;
    if (c.negBrLen == kNegativeProhibit) {
      for (uint32_t k = 1; k < state->layout.nodeCount(); k++) EXPECT_GE(state->lengths[k], 0.0);
    }
  }
}

// The tree's nodes receive the lengths: their path sums are the fitted paths, the holder's
// own length is 0, and a tree held by an internal node or by a basal bifurcation scores as
// the same tree hung from a tip.
TEST_F(DistanceTreeScoreTest, LengthsLandInTheTreeHoweverItIsHeld) {
  std::unique_ptr<DistanceScoring> state = stateFor(kObjectiveLeastSquares, 0, kNegativeAllow);
  TreePtr byTip = treeOf(9, "(0,(1,2),((3,(4,5)),((6,7),8)))");
  double fromTip = 0;
  ASSERT_EQ(scoreTreeByDistance(state.get(), byTip.get(), true, 1e37, &fromTip), 0);
  const std::vector<double> reference = pathsByTaxon(*state);
  EXPECT_EQ(byTip->root->length, 0.0);
  computeDescendantSets(byTip.get());
  EXPECT_NEAR(tipPathLength(byTip.get(), 4, 7), reference[7 * 6 / 2 + 4], 1e-12);
  const char *other[] = {"(0,(1,2),((3,(4,5)),((6,7),8)))", "((0,(1,2)),((3,(4,5)),((6,7),8)))"};
  for (const char *text : other) {
    SCOPED_TRACE(text);
    TreePtr tree = treeOf(9, text, false);
    double score = 0;
    ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), true, 1e37, &score), 0);
    EXPECT_NEAR(score, fromTip, 1e-12);
    const std::vector<double> paths = pathsByTaxon(*state);
    for (size_t k = 0; k < paths.size(); k++) EXPECT_NEAR(paths[k], reference[k], 1e-12);
    computeDescendantSets(tree.get());
    EXPECT_NEAR(tipPathLength(tree.get(), 4, 7), reference[7 * 6 / 2 + 4], 1e-12);
  }
}

// An additive matrix is fitted exactly: LS value 0 and the tree's own lengths; ME gives the
// tree's length.
TEST_F(DistanceTreeScoreTest, AdditiveDistancesFitExactly) {
  // Tree (0:1,(1:2,2:3):0.5,(3:1.5,4:0.25):0.75) unrooted: paths by hand.
  const double terminal[] = {1, 2, 3, 1.5, 0.25};
  const int side[] = {0, 1, 1, 2, 2};
  const double inner[] = {0, 0.5, 0.75};
  DistanceMatrix m;
  m.taxonCount = 5;
  m.values.assign(15, 0.0);
  for (uint32_t i = 1; i < 5; i++)
    for (uint32_t j = 0; j < i; j++)
      m.at(i, j) = terminal[i] + terminal[j] + (side[i] == side[j] ? 0.0 : inner[side[i]] + inner[side[j]]);
  for (int32_t objective : {kObjectiveLeastSquares, kObjectiveME, kObjectiveBalancedME}) {
    SCOPED_TRACE(objective);
    distanceOptions.objective = objective;
    distanceOptions.negBrLen = kNegativeProhibit;
    std::unique_ptr<DistanceScoring> state = newDistanceScoring(m, false);
    ASSERT_EQ(checkDistanceWeights(*state, false), 0);
    TreePtr tree = treeOf(5, "(0,(1,2),(3,4))");
    double score = -1;
    ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), true, 1e37, &score), 0);
    EXPECT_NEAR(score, objective == kObjectiveLeastSquares ? 0.0 : 9.0, 1e-12);
    EXPECT_NEAR(tree->tips[2].length, 3.0, 1e-12);
    EXPECT_NEAR(tree->tips[4].length, 0.25, 1e-12);
  }
}

// With negative lengths prohibited a least-squares tree whose unconstrained fit is already
// worse than the bound stops there (status 1); under the bound it is fitted in full.
TEST_F(DistanceTreeScoreTest, BoundStopsOnlyTreesAlreadyWorse) {
  std::unique_ptr<DistanceScoring> state = stateFor(kObjectiveLeastSquares, 0, kNegativeProhibit);
  TreePtr tree = treeOf(9, "(0,(1,2),((3,(4,5)),((6,7),8)))");
  double score = 0;
  EXPECT_EQ(scoreTreeByDistance(state.get(), tree.get(), false, 0.02, &score), 1);
  EXPECT_NEAR(score, 0.0299262508916, 1e-12);  // the unconstrained value
  EXPECT_EQ(scoreTreeByDistance(state.get(), tree.get(), false, 0.031, &score), 0);
  EXPECT_NEAR(score, 0.0325918996296, 1e-12);
}

// With negative lengths counted as 0 or as their absolute values a least-squares tree whose
// unconstrained fit (0.0299262508916 here) is already worse than the bound stops there too; a
// tree at its own score or above, or beyond the unconstrained fit alone, is fitted in full.
TEST_F(DistanceTreeScoreTest, BoundStopsCountedNegativeLengthsOnlyWhenWorse) {
  for (int32_t rule : {kNegativeSetZero, kNegativeAbsolute}) {
    SCOPED_TRACE(rule);
    std::unique_ptr<DistanceScoring> state = stateFor(kObjectiveLeastSquares, 0, rule);
    TreePtr tree = treeOf(9, "(0,(1,2),((3,(4,5)),((6,7),8)))");
    double full = 0, score = 0;
    ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), false, 1e37, &full), 0);
    ASSERT_GT(full, 0.0299262508916 + 1e-4);
    for (double bound : {full, full + 1e-3, 0.0299262508916 + 1e-6}) {
      EXPECT_EQ(scoreTreeByDistance(state.get(), tree.get(), false, bound, &score), 0) << bound;
      EXPECT_EQ(score, full) << bound;
    }
    EXPECT_EQ(scoreTreeByDistance(state.get(), tree.get(), false, 0.0299262508916 - 1e-6, &score), 1);
    // For output the lengths are fitted whatever the bound.
    EXPECT_EQ(scoreTreeByDistance(state.get(), tree.get(), true, 0.02, &score), 0);
    EXPECT_EQ(score, full);
  }
}

// BME on four taxa weighs the cherries' distances 1/2 and the cross distances 1/4.
TEST_F(DistanceTreeScoreTest, BalancedWeightsOnFourTaxa) {
  DistanceMatrix m;
  m.taxonCount = 4;
  m.values.assign(10, 0.0);
  m.at(1, 0) = 1;
  m.at(2, 0) = 10;
  m.at(2, 1) = 100;
  m.at(3, 0) = 1000;
  m.at(3, 1) = 10000;
  m.at(3, 2) = 100000;
  distanceOptions.objective = kObjectiveBalancedME;
  distanceOptions.negBrLen = kNegativeAllow;
  std::unique_ptr<DistanceScoring> state = newDistanceScoring(m, false);
  TreePtr tree = treeOf(4, "(0,1,(2,3))");
  double score = 0;
  ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), false, 1e37, &score), 0);
  EXPECT_DOUBLE_EQ(score, (1 + 100000) / 2.0 + (10 + 100 + 1000 + 10000) / 4.0);
}

// User weights need a user matrix that has them; a computed matrix or a missing weight
// triangle is refused, and internal checks skip the refusal.
TEST_F(DistanceTreeScoreTest, UserWeightsNeedAUserMatrixWithWeights) {
  distanceOptions.objective = kObjectiveLeastSquares;
  distanceOptions.lsWts = kWeightsUser;
  testing_support::PrintCapture capture;
  DistanceMatrix computed = jukesCantorMatrix();
  std::unique_ptr<DistanceScoring> state = newDistanceScoring(computed, false);
  EXPECT_EQ(checkDistanceWeights(*state, false), 1);
  EXPECT_NE(testing_support::printed.find("may only be used with a user-input distance matrix"), std::string::npos);
  EXPECT_EQ(checkDistanceWeights(*state, true), 0);
  DistanceMatrix user = jukesCantorMatrix();
  user.computed = false;
  state = newDistanceScoring(user, false);
  EXPECT_EQ(checkDistanceWeights(*state, false), 1);
  EXPECT_NE(testing_support::printed.find("none have been provided"), std::string::npos);
  user.weights.assign(user.values.size(), 2.0);
  distanceOptions.negBrLen = kNegativeAllow;
  state = newDistanceScoring(user, false);
  ASSERT_EQ(checkDistanceWeights(*state, false), 0);
  // Uniform weights of 2 fit as unweighted least squares with twice the value.
  TreePtr tree = treeOf(9, "(0,(1,2),((3,(4,5)),((6,7),8)))");
  double score = 0;
  ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), true, 1e37, &score), 0);
  EXPECT_NEAR(score, 2 * 0.0299262508916, 1e-11);
}

// A tree of some of the matrix's taxa is scored on their distances alone; a tip the matrix
// lacks is an error.
TEST_F(DistanceTreeScoreTest, PartialTreesAndForeignTaxa) {
  std::unique_ptr<DistanceScoring> state = stateFor(kObjectiveLeastSquares, 0, kNegativeAllow);
  TreePtr tree = treeOf(9, "(0,1,2)");
  double score = -1;
  ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), true, 1e37, &score), 0);
  EXPECT_TRUE(state->partialTree);
  EXPECT_NEAR(score, 0.0, 1e-15);
  const double d01 = jukesCantorMatrix().at(1, 0), d02 = jukesCantorMatrix().at(2, 0), d12 = jukesCantorMatrix().at(2, 1);
  EXPECT_NEAR(tree->tips[1].length, (d01 + d12 - d02) / 2, 1e-12);
  DistanceMatrix small;
  small.taxonCount = 3;
  small.values.assign(6, 1.0);
  state = newDistanceScoring(small, false);
  TreePtr big = treeOf(9, "(0,(1,2),((3,(4,5)),((6,7),8)))");
  testing_support::PrintCapture capture;
  EXPECT_EQ(scoreTreeByDistance(state.get(), big.get(), true, 1e37, &score), -1);
  EXPECT_NE(testing_support::printed.find("does not match the taxa"), std::string::npos);
}

// A scoring state keeps its work arrays from tree to tree: trees of other tip counts, and a
// tree hung from a tip with two branches (whose layout leaves some paths unwritten), score
// one after the other on one state exactly as each does on a fresh state.
TEST_F(DistanceTreeScoreTest, ReusedStateScoresAsFreshStates) {
  // Tip 0 holding two subtrees.
  auto twoBranchTip = [] {
    TreePtr tree = treeOf(9, "((1,2,(3,4)),((5,6),7,8))", false);
    TreeNode *top = tree->root, *tip = &tree->tips[0];
    tip->firstChild = top->firstChild;
    for (TreeNode *c = top->firstChild; c; c = c->nextSibling) c->parent = tip;
    top->firstChild = nullptr;
    tree->root = tip;
    return tree;
  };
  struct Setting {
    int32_t objective;
    double power;
  };
  for (Setting setting : {Setting{kObjectiveLeastSquares, 0}, Setting{kObjectiveLeastSquares, 2}, Setting{kObjectiveME, 0}})
    for (int32_t rule : {kNegativeProhibit, kNegativeAllow, kNegativeSetZero, kNegativeAbsolute}) {
      const int32_t objective = setting.objective;
      SCOPED_TRACE(testing::Message() << objective << " " << setting.power << " " << rule);
      std::vector<TreePtr> trees;
      trees.push_back(treeOf(9, "(0,(1,(2,6)),((3,(4,8)),(5,7)))"));
      trees.push_back(treeOf(9, "(0,(2,6),(3,(4,8)))"));
      trees.push_back(twoBranchTip());
      trees.push_back(treeOf(9, "(0,(1,2),((3,(4,5)),((6,7),8)))"));
      std::unique_ptr<DistanceScoring> shared = stateFor(objective, setting.power, rule);
      for (size_t k = 0; k < trees.size(); k++) {
        double reused = 0, fresh = 0;
        ASSERT_EQ(scoreTreeByDistance(shared.get(), trees[k].get(), true, 1e37, &reused), 0) << k;
        const std::vector<double> reusedLengths = shared->lengths;
        std::unique_ptr<DistanceScoring> own = stateFor(objective, setting.power, rule);
        ASSERT_EQ(scoreTreeByDistance(own.get(), trees[k].get(), true, 1e37, &fresh), 0) << k;
        EXPECT_EQ(reused, fresh) << k;
        EXPECT_EQ(reusedLengths, own->lengths) << k;
        if (objective != kObjectiveLeastSquares || (rule != kNegativeSetZero && rule != kNegativeAbsolute)) continue;
        // The value with negative lengths counted: the weighted squared differences from the
        // path lengths between the tips, pairs in row order, to the bit.
        std::vector<double> paths;
        fittedPathLengths(*own, paths);
        const uint32_t t = own->layout.tips;
        double value = 0.0;
        for (uint32_t i = 0; i < t; i++)
          for (uint32_t j = 0; j < i; j++) {
            const double r = own->distances[size_t(i) * t + j] - paths[size_t(i) * t + j];
            value += (own->weighted ? own->pairWeights[size_t(i) * t + j] : 1.0) * r * r;
          }
        EXPECT_EQ(fresh, value > 0.0 ? value : 0.0) << k;
      }
    }
}

// Distances of thousands of units that a tree fits all but exactly: the path lengths of a
// 12-taxon tree with edges of 500 to 2000 (R: set.seed(4); rtree(12, rooted = FALSE), edge
// lengths runif(21, 500, 2000)), a symmetric noise of sd about 0.0014 added, rounded to 4
// decimals. The least-squares value is some 1e-14 of the summed squared distances, so their
// difference keeps none of its digits. R as for the table above: SS 6.32613720228e-05 (with
// non-negative lengths too, every length being above 600), weighted with power 2
// 1.20284781434e-12.
TEST_F(DistanceTreeScoreTest, CloseFitsOfLargeDistancesKeepTheirDigits) {
  static constexpr double kLower[66] = {
      9695.2317, 6533.5658, 7683.7494, 3453.8215, 9919.0523, 6757.3851, 6484.1736, 7634.3579, 2746.1785, 6707.9905,
      10391.8292, 7838.4989, 8380.3464, 10615.6475, 8330.9520, 9681.0306, 3441.4329, 7669.5458, 9904.8491, 7620.1521,
      7824.2920, 9546.7628, 6993.4291, 7535.2775, 9770.5828, 7485.8841, 4015.1931, 6979.2256, 10927.8082, 8374.4751,
      8916.3248, 11151.6267, 8866.9309, 2701.8070, 8360.2707, 4551.1696, 7763.8824, 8914.0637, 2483.1867, 7987.6968,
      3976.4904, 9610.6588, 8899.8588, 8765.5912, 10146.6381, 3747.5758, 7161.3612, 3999.6941, 3971.3928, 3950.2995,
      7857.9543, 7147.1545, 7012.8868, 8393.9346, 5230.0062, 3717.1566, 8661.0320, 5499.3608, 3940.9735, 5449.9669,
      9357.6245, 8646.8243, 8512.5586, 9893.6013, 6729.6750, 2713.3681};
  const DistanceMatrix matrix = matrixOf(12, kLower);
  struct Case {
    double power;
    int32_t negBrLen;
    bool forOutput;
    double value;
  };
  for (const Case &c : {Case{0, kNegativeAllow, true, 6.32613720228e-05}, Case{0, kNegativeAllow, false, 6.32613720228e-05},
                        Case{0, kNegativeProhibit, true, 6.32613720228e-05},
                        Case{0, kNegativeProhibit, false, 6.32613720228e-05},
                        Case{2, kNegativeAllow, true, 1.20284781434e-12}, Case{2, kNegativeProhibit, false, 1.20284781434e-12}}) {
    SCOPED_TRACE(::testing::Message() << "power " << c.power << " negBrLen " << c.negBrLen << " forOutput " << c.forOutput);
    distanceOptions.objective = kObjectiveLeastSquares;
    distanceOptions.power = c.power;
    distanceOptions.lsWts = kWeightsStandard;
    distanceOptions.negBrLen = c.negBrLen;
    std::unique_ptr<DistanceScoring> state = newDistanceScoring(matrix, false);
    ASSERT_EQ(checkDistanceWeights(*state, false), 0);
    TreePtr tree = treeOf(12, "((4,(9,2)),((7,(5,8)),(6,1)),(((3,0),11),10))");
    double score = 0;
    ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), c.forOutput, 1e37, &score), 0);
    EXPECT_NEAR(score, c.value, 1e-6 * c.value);
  }
}

// Exponential weights exp(-P' d): R as for the table above with w = exp(-5 * y).
TEST_F(DistanceTreeScoreTest, ExponentialWeightsMatchReferenceFits) {
  const struct {
    int32_t negBrLen;
    double value;
  } cases[] = {{kNegativeAllow, 0.0122795993256}, {kNegativeProhibit, 0.01369728097}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.negBrLen);
    distanceOptions.objective = kObjectiveLeastSquares;
    distanceOptions.lsWts = kWeightsExponential;
    distanceOptions.pexp = 5;
    distanceOptions.negBrLen = c.negBrLen;
    std::unique_ptr<DistanceScoring> state = newDistanceScoring(jukesCantorMatrix(), false);
    ASSERT_EQ(checkDistanceWeights(*state, false), 0);
    ASSERT_TRUE(state->weighted);
    TreePtr tree = treeOf(9, "(0,(1,2),((3,(4,5)),((6,7),8)))");
    double score = 0;
    ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), true, 1e37, &score), 0);
    EXPECT_NEAR(score, c.value, 1e-11);
  }
}

// A pair at distance 0 gets weight 0, so the lengths of the cherry it forms and of the
// branch below that cherry are not all determined: only a + i and b + i are. The lengths of
// least norm are given, however the tree is written or hung (before, the branch met last in
// the walk was held at 0, a different one for different hangings, and k with it). Reference:
// R 4.2.2, X the 10 x 7 path matrix of ((0,1)i,2,(3,4)j), w = d^(-power) for d > 0 and 0 for
// the pair at 0, lengths = the pseudo-inverse of t(X) %*% (w * X) (from svd(), singular values
// below 1e-10 of the largest dropped, rank 6) times t(X) %*% (w * d); paths X %*% lengths.
TEST_F(DistanceTreeScoreTest, SingularWeightedFitsGiveTheLengthsOfLeastNorm) {
  const double lower[] = {0, 0.3, 0.4, 0.5, 0.6, 0.35, 0.55, 0.62, 0.45, 0.3};
  const struct {
    double power, value, treeLength;
    std::vector<double> paths;
  } cases[] = {
      {2, 0.007228670316971, 0.8940562987,
       {0.1739916317, 0.3023681594, 0.3957899388, 0.4882112859, 0.5816330654, 0.3620263296, 0.5563046972,
        0.6497264766, 0.4301197409, 0.3000000000}},
      {1, 0.00356356407381, 0.8942093995,
       {0.1732770925, 0.3035401162, 0.3952798450, 0.4909649302, 0.5827046590, 0.3664134978, 0.5534483637,
        0.6451880926, 0.4288969314, 0.3000000000}},
  };
  const struct {
    const char *text;
    uint32_t hangFrom;
  } hangings[] = {{"((0,1),2,(3,4))", 0}, {"((0,1),2,(3,4))", 1}, {"(2,(4,3),(1,0))", 3}, {"((3,4),(1,0),2)", 2}};
  for (const auto &c : cases) {
    distanceOptions.objective = kObjectiveLeastSquares;
    distanceOptions.lsWts = kWeightsStandard;
    distanceOptions.power = c.power;
    distanceOptions.negBrLen = kNegativeAllow;
    std::unique_ptr<DistanceScoring> state = newDistanceScoring(matrixOf(5, lower), false);
    ASSERT_EQ(checkDistanceWeights(*state, false), 0);
    for (const auto &h : hangings) {
      SCOPED_TRACE(testing::Message() << "power " << c.power << ", " << h.text << " hung from " << h.hangFrom);
      TreePtr tree = treeOf(5, h.text, false);
      rerootAtNode(tree.get(), &tree->tips[h.hangFrom], true);
      double score = 0;
      ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), true, 1e37, &score), 0);
      EXPECT_NEAR(score, c.value, 1e-12);
      EXPECT_NEAR(fittedTreeLength(*state), c.treeLength, 1e-9);
      const std::vector<double> got = pathsByTaxon(*state);
      ASSERT_EQ(got.size(), c.paths.size());
      for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], c.paths[k], 1e-9) << "pair " << k;
      distanceOptions.psdk = 1;
      distanceOptions.psdAddK = 0;
      EXPECT_EQ(computeSdStatistics(*state, score).k, 7);  // every length positive
    }
  }
}

// %SD and g%SD of the least-squares fit: R, with y and SS as above (SS 0.0439435598254 with
// negative lengths counted as zero, 12 positive branches of 15, 36 pairs):
// 100 * sqrt(SS / (36 - 12)) / mean(y) and the same over exp(mean(log(y))). psdk=1 charges one
// branch; psdAddK adds to the count of positive branches.
TEST_F(DistanceTreeScoreTest, PercentStandardDeviations) {
  std::unique_ptr<DistanceScoring> state = stateFor(kObjectiveLeastSquares, 0, kNegativeSetZero);
  TreePtr tree = treeOf(9, "(0,(1,2),((3,(4,5)),((6,7),8)))");
  double score = 0;
  ASSERT_EQ(scoreTreeByDistance(state.get(), tree.get(), true, 1e37, &score), 0);
  ASSERT_NEAR(score, 0.0439435598254, 1e-12);
  distanceOptions.psdk = 1;
  distanceOptions.psdAddK = 0;
  SdStatistics sd = computeSdStatistics(*state, score);
  EXPECT_EQ(sd.k, 12);
  EXPECT_NEAR(sd.sd, 22.5878718654, 1e-8);
  EXPECT_NEAR(sd.gsd, 23.9437265909, 1e-8);
  EXPECT_GT(sd.iblp, 0.0);
  char label[128];
  formatDistanceScoreLabel(*state, label, sizeof label, score);
  EXPECT_STREQ(label, "0.04394 (%SD=22.58787, g%SD=23.94373[k=12])");
  distanceOptions.psdAddK = 2;
  EXPECT_EQ(computeSdStatistics(*state, score).k, 14);
  distanceOptions.psdk = 0;
  sd = computeSdStatistics(*state, score);
  EXPECT_EQ(sd.k, 1);
  EXPECT_NEAR(sd.sd, 100 * std::sqrt(0.0439435598254 / 35) / 0.18944, 1e-3);
  // Three taxa: three pairs and three branches leave no degrees of freedom; the statistics are
  // undefined, not 0.
  distanceOptions.psdk = 1;
  distanceOptions.psdAddK = 0;
  TreePtr three = treeOf(3, "(0,1,2)");
  DistanceMatrix m3;
  m3.taxonCount = 3;
  m3.values = {0, 0.3, 0, 0.5, 0.4, 0};
  std::unique_ptr<DistanceScoring> small = newDistanceScoring(m3, false);
  ASSERT_EQ(scoreTreeByDistance(small.get(), three.get(), true, 1e37, &score), 0);
  EXPECT_FALSE(computeSdStatistics(*small, score).defined);
  formatDistanceScoreLabel(*small, label, sizeof label, score);
  EXPECT_STREQ(label, "0.00000 (%SD=-, g%SD=-[k=3])");
}

} // namespace
