// Option tables of the likelihood commands: lset (with the hidden companions that hold
// the parts of its Custom values), lscores, gammaPlot, autoModel, autoPartition and
// clockChecker.
#include "interp/option_catalogue.h"
#include "interp/option_hooks.h"
#include "interp/option_parser.h"
#include "likelihood/likelihood_options.h"

using namespace optflags;

namespace {

// Set 85: lset.
const OptionRow set85[] = {
    includeSet(88),
    includeSet(89),
};

// Set 88: the model name of lset.
const OptionRow set88[] = {
    {.name = "modelName", .group = "LSet_Only", .kind = String | S | H, .variable = likelihoodOptions.model, .values = "<model-name>"},
    {.name = "model", .group = "LSet_Only", .kind = String | H | F, .variable = likelihoodOptions.model, .defText = "none", .values = "<model-name>|none"},
};

// Set 89: the likelihood settings of lset (and of lscores while one named model exists).
const OptionRow set89[] = {
    {.name = "fixAllParams", .group = "LSet", .kind = YesNo | H, .variable = &likelihoodOptions.fixAllParams},
    {.name = "estAllParams", .group = "LSet", .kind = YesNo | H, .variable = &likelihoodOptions.estAllParams},
    {.name = "NST", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.NST, .defInt = 1, .hook = onLikelihoodOptionSet, .values = "1\0" "2\0" "6\0"},
    {.name = "tratio", .group = "LSet", .kind = Custom, .handler = tratioOptionHandler, .hook = onLikelihoodOptionSet, .values = "<real-value>|estimate|previous"},
    {.name = "userTratio", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.userTratio, .defReal = 2},
    {.name = "estTratio", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estTratio, .defInt = 0},
    {.name = "kappa", .group = "LSet", .kind = Custom, .handler = kappaOptionHandler, .hook = onLikelihoodOptionSet, .values = "<real-value>|estimate|previous"},
    {.name = "userKappa", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.userKappa, .defReal = 1},
    {.name = "estTKappa", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estTKappa, .defInt = 0},
    {.name = "rmatrix", .group = "LSet", .kind = Custom, .handler = rmatrixOptionHandler, .hook = onLikelihoodOptionSet, .values = "(<rAC><rAG><rAT><rCG><rCT>)|estimate|previous"},
    {.name = "rclass", .group = "LSet", .kind = Custom, .handler = rclassOptionHandler, .hook = onLikelihoodOptionSet, .values = "(<cAC><cAG><cAT><cCG><cCT><cGT>)"},
    {.name = "rAC", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.rAC, .defReal = 1},
    {.name = "rAG", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.rAG, .defReal = 1},
    {.name = "rAT", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.rAT, .defReal = 1},
    {.name = "rCG", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.rCG, .defReal = 1},
    {.name = "rCT", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.rCT, .defReal = 1},
    {.name = "rGT", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.rGT, .defReal = 1},
    {.name = "estRmatrixDna", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estRmatrixDna, .defInt = 0},
    {.name = "estRmatrixAA", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estRmatrixAA, .defInt = 0},
    {.name = "estRmatrixKst", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estRmatrixKst, .defInt = 0},
    {.name = "cAC", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.cAC},
    {.name = "cAG", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.cAG, .defInt = 1},
    {.name = "cAT", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.cAT, .defInt = 2},
    {.name = "cCG", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.cCG, .defInt = 3},
    {.name = "cCT", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.cCT, .defInt = 4},
    {.name = "cGT", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.cGT, .defInt = 5},
    {.name = "variant", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.variant, .hook = onLikelihoodOptionSet, .values = "HKY\0" "F84\0"},
    {.name = "baseFreq", .group = "LSet", .kind = Custom | F, .handler = baseFreqOptionHandler, .hook = onLikelihoodOptionSet, .values = "empirical|equal|estimate|previous|(<frqA><frqC><frqG>)"},
    {.name = "rates", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.rates, .hook = invalidatePatternsOnChange, .values = "equal\0" "gamma\0" "siteSpec\0"},
    {.name = "shape", .group = "LSet", .kind = Custom, .handler = shapeOptionHandler, .values = "<real-value>|estimate|previous"},
    {.name = "userGammaShape", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.userGammaShape, .defReal = 0.5, .hook = onLikelihoodOptionSet},
    {.name = "estGammaShape", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estGammaShape, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "ncat", .group = "LSet", .kind = Integer | F, .variable = &likelihoodOptions.ncat, .defInt = 4, .hook = checkNcatOption},
    {.name = "repRate", .group = "LSet", .kind = TwoChoice | F, .variable = &likelihoodOptions.repRate, .hook = onLikelihoodOptionSet, .values = "mean\0" "median\0"},
    {.name = "pinvar", .group = "LSet", .kind = Custom, .handler = pinvarOptionHandler, .hook = onLikelihoodOptionSet, .values = "<real-value>|estimate|previous"},
    {.name = "userPInvar", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.userPInvar, .defReal = 0, .hook = onLikelihoodOptionSet},
    {.name = "estPInvar", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estPInvar, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "siteRates", .group = "LSet", .kind = Custom, .handler = siteRatesOptionHandler, .hook = invalidatePatternsOnChange, .values = "partition[:<charpartition-name>]|rateset[:<rateset-name>]|previous"},
    {.name = "estSiteRates", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estSiteRates, .defInt = 0},
    {.group = "LSet", .kind = Internal | H, .variable = &likelihoodOptions.internal1},
    {.group = "LSet", .kind = Internal | H, .variable = &likelihoodOptions.internal2},
    {.name = "mpartition", .group = "LSet", .kind = Custom, .handler = mpartitionOptionHandler, .hook = invalidatePatternsOnChange, .values = "<modelpartition-name>"},
    {.name = "modelRates", .group = "LSet", .kind = Custom, .handler = modelRatesOptionHandler, .hook = onLikelihoodOptionSet, .values = "estimate|previous|equal"},
    {.name = "estModelRates", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estModelRates, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "mtype", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.mtype, .hook = invalidatePatternsOnChange, .values = "Dna\0" "AA\0" "codon\0"},
    {.name = "initBrLen", .group = "LSet", .kind = Custom, .handler = initBrLenOptionHandler, .hook = onLikelihoodOptionSet, .values = "rogers|acctranRog|LS|<real-value>"},
    {.name = "useAcctran", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.useAcctran, .defInt = 0, .hook = invalidateTreeScoresOnChange},
    {.name = "initBrLenMethod", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.initBrLenMethod, .hook = invalidateTreeScoresOnChange},
    {.name = "initArbBrLen", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.initArbBrLen, .defReal = 0.1},
    {.name = "scoreDigits", .group = "LSet", .kind = IntegerOrKeyword | F, .variable = &likelihoodOptions.scoreDigits, .values = "auto\0"},
    {.name = "lCollapse", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.lCollapse, .defInt = 1},
    {.name = "maxPass", .group = "LSet", .kind = Integer | F, .variable = &likelihoodOptions.maxPass, .defInt = 20},
    {.name = "spToler", .group = "LSet", .kind = Real | F, .variable = &likelihoodOptions.spToler, .defReal = 1e-7},
    {.name = "dpToler", .group = "LSet", .kind = Real | F, .variable = &likelihoodOptions.dpToler, .defReal = 1e-10},
    {.name = "useApproxLim", .group = "LSet", .kind = YesNo | H, .variable = &likelihoodOptions.useApproxLim},
    {.name = "approxLim", .group = "LSet", .kind = Custom | F, .handler = approxLimOptionHandler, .values = "<real-value>|none"},
    {.name = "adjustAppLim", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.adjustAppLim, .defInt = 1},
    {.name = "logIter", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.logIter, .defInt = 0},
    {.name = "zeroLenTest", .group = "LSet", .kind = NoOrKeyword | F, .variable = &likelihoodOptions.zeroLenTest, .values = "no\0" "full\0" "crude\0"},
    {.name = "recon", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.recon, .values = "marginal\0" "joint\0"},
    {.name = "allProbs", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.allProbs, .defInt = 0},
    {.name = "brentEps", .group = "LSet", .kind = Real | H | F, .variable = &likelihoodOptions.brentEps, .defReal = 0},
    {.name = "brentT", .group = "LSet", .kind = Real | H | F, .variable = &likelihoodOptions.brentT, .defReal = 1e-10},
    {.name = "praxisTol", .group = "LSet", .kind = Real | H | F, .variable = &likelihoodOptions.praxisTol, .defReal = 0.0001},
    {.name = "clock", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.clock, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "userBrLens", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.userBrLens, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "minMemReq", .group = "LSet", .kind = YesNo | H, .variable = &likelihoodOptions.minMemReq, .hook = unsupportedOptionHook},
    {.name = "startVals", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.startVals, .values = "parsApprox\0" "arbitrary\0"},
    {.name = "paramClock", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.paramClock, .hook = onLikelihoodOptionSet, .values = "Thorne\0" "relAge\0" "Rambaut\0"},
    {.name = "mlDistforLS", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.mlDistforLS, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "showQMatrix", .group = "LSet", .kind = YesNo, .variable = &likelihoodOptions.showQMatrix, .hook = unsupportedOptionHook},
    {.name = "fastStep", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.fastStep, .defInt = 1},
    {.name = "optimizer", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.optimizer, .defInt = 1, .hook = onLikelihoodOptionSet, .values = "Praxis\0" "LBFGS\0"},
    {.name = "blopt", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.blopt, .hook = onLikelihoodOptionSet, .values = "newton1D\0" "brent1D\0" "multiDim\0"},
    {.name = "bfgsM", .group = "LSet", .kind = Integer | H | F, .variable = &likelihoodOptions.bfgsM, .defInt = -1, .hook = onLikelihoodOptionSet},
    {.name = "bfgsFactor", .group = "LSet", .kind = Real | H | F, .variable = &likelihoodOptions.bfgsFactor, .defReal = -1, .hook = invalidateTreeScoresOnChange},
    {.name = "bfgsTol", .group = "LSet", .kind = Real | H | F, .variable = &likelihoodOptions.bfgsTol, .defReal = -1, .hook = invalidateTreeScoresOnChange},
    {.name = "nonSeq", .group = "LSet", .kind = TwoChoice | H | F, .variable = &likelihoodOptions.nonSeq, .values = "ignore\0" "Mkv\0"},
    {.name = "clRescale", .group = "LSet", .kind = Real | F, .variable = &likelihoodOptions.clRescale, .defReal = 1e-20, .hook = onLikelihoodOptionSet},
    {.name = "maxBrlen", .group = "LSet", .kind = Real | H | F, .variable = &likelihoodOptions.maxBrlen, .defReal = 10},
    {.name = "gRateScale", .group = "LSet", .kind = Custom, .handler = gRateScaleOptionHandler, .hook = onLikelihoodOptionSet, .values = "<real-value>|estimate|previous"},
    {.name = "userRateScaler", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.userRateScaler, .defReal = 1},
    {.name = "estRateScaler", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estRateScaler, .defInt = 0},
    {.name = "condVar", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.condVar, .defInt = 2, .hook = onLikelihoodOptionSet, .values = "no\0" "yes\0" "auto\0"},
    {.name = "UCM", .group = "LSet", .kind = YesNo | H | F, .variable = &likelihoodOptions.UCM, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "blTransform", .group = "LSet", .kind = YesNo | H | F, .variable = &likelihoodOptions.blTransform, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "timesTransform", .group = "LSet", .kind = YesNo | H | F, .variable = &likelihoodOptions.timesTransform, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "precision", .group = "LSet", .kind = TwoChoice | F, .variable = &likelihoodOptions.precision, .defInt = 1, .hook = onLikelihoodOptionSet, .values = "double\0" "single\0"},
    {.name = "vectorize", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.vectorize, .defInt = 1, .hook = onLikelihoodOptionSet},
    {.name = "nthreads", .group = "LSet", .kind = IntegerOrKeyword | F, .variable = &likelihoodOptions.nthreads, .defInt = 1, .hook = onLikelihoodOptionSet, .values = "auto\0"},
    heading("Options for (unfinished) codon models:"),
    {.name = "codonFreq", .group = "LSet", .kind = Custom | F, .handler = codonFreqOptionHandler, .hook = onLikelihoodOptionSet, .values = "equal|F1x4|F3x4|CF3x4|F6n|estimate|previous|(<frqAAA>,<frqAAC>,...,<frqTTT>)"},
    includeSet(109),
    {.name = "stopCodons", .group = "LSet", .kind = TwoChoice | F, .variable = &likelihoodOptions.stopCodons, .defInt = 1, .values = "missing\0" "error\0"},
    {.name = "omega", .group = "LSet", .kind = Custom, .handler = omegaOptionHandler, .hook = onLikelihoodOptionSet, .values = "<real-value>|estimate|previous"},
    {.name = "userOmega", .group = "LSet", .kind = Real | H | F | T, .variable = &likelihoodOptions.userOmega, .defReal = 1},
    {.name = "estOmega", .group = "LSet", .kind = YesNo | H | F | T, .variable = &likelihoodOptions.estOmega, .defInt = 0},
    heading("Options for amino-acid models:"),
    {.name = "aaFreq", .group = "LSet", .kind = Custom | F, .handler = aaFreqOptionHandler, .hook = onLikelihoodOptionSet, .values = "empirical|equal|estimate|previous|(<list>)|Intrinsic"},
    {.name = "aaFreqMode", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.aaFreqMode, .hook = onLikelihoodOptionSet},
    {.name = "aaRMatrix", .group = "LSet", .kind = Custom, .handler = aaRMatrixOptionHandler, .hook = onLikelihoodOptionSet},
    {.name = "aaRMatrixType", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.aaRMatrixType, .defInt = 1, .hook = onLikelihoodOptionSet},
    heading("Options for generic k-state models (\"standard\" data):"),
    {.name = "mkCondVar", .group = "LSet", .kind = YesNo | H, .variable = &likelihoodOptions.mkCondVar},
    {.name = "mkStateSpace", .group = "LSet", .kind = Keyword | F, .variable = &likelihoodOptions.mkStateSpace, .hook = onMkStateSpaceOptionSet, .values = "variable\0" "fixed\0"},
    {.name = "genFreq", .group = "LSet", .kind = Custom | F, .handler = genFreqOptionHandler, .hook = onLikelihoodOptionSet, .values = "empirical|equal|estimate|previous|(<list>)"},
    {.name = "genFreqMode", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.genFreqMode, .hook = onLikelihoodOptionSet},
    {.name = "genRmatrix", .group = "LSet", .kind = Custom, .handler = genRmatrixOptionHandler, .hook = onLikelihoodOptionSet, .values = "(<r01><r02>...)|estimate|previous|oneST"},
    {.name = "genRclass", .group = "LSet", .kind = Custom, .handler = genRclassOptionHandler, .hook = onLikelihoodOptionSet, .values = "(<c01><c02>...)|fullrev"},
    {.name = "genRMatrixType", .group = "LSet", .kind = Integer | H | F | T, .variable = &likelihoodOptions.genRMatrixType, .hook = onLikelihoodOptionSet},
    heading("The following options pertain only to Beagle-enabled versions:"),
    {.name = "useBeagle", .group = "LSet", .kind = Custom | F, .handler = useBeagleOptionHandler, .values = "no|GPU|CPU|<resource-number>"},
    {.name = "invarSiteMem", .group = "LSet", .kind = TwoChoice | F, .variable = &likelihoodOptions.invarSiteMem, .values = "compact\0" "fullStore\0"},
    heading("The following options are for VMQ research only:"),
    {.name = "useDecomp", .group = "LSet", .kind = YesNo | F, .variable = &likelihoodOptions.useDecomp, .defInt = 0, .hook = onLikelihoodOptionSet},
    {.name = "minPatPerThd", .group = "LSet", .kind = Integer | F, .variable = &likelihoodOptions.minPatPerThd, .defInt = 32},
};

// Set 86: lscores.
const OptionRow set86[] = {
    heading("Score-output options:"),
    {.name = "siteLikes", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsSiteLikes, .defInt = 0},
    {.name = "categLikes", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsCategLikes, .defInt = 0},
    {.name = "storeAsWts", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsStoreAsWts, .defInt = 0},
    {.name = "parsApprox", .group = "LScores", .kind = YesNo | H, .variable = &likelihoodOptions.lsParsApprox},
    {.name = "KHTest", .group = "LScores", .kind = NoOrKeyword | F, .variable = &likelihoodOptions.lsKHTest, .values = "none\0" "normal\0" "bootstrap\0"},
    {.name = "SHTest", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsSHTest, .defInt = 0},
    {.name = "AUTest", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsAUTest, .defInt = 0},
    {.name = "tailKH", .group = "LScores", .kind = Keyword | F, .variable = &likelihoodOptions.lsTailKH, .defInt = 1, .values = "1\0" "2\0"},
    {.name = "RELL", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsRELL, .defInt = 1},
    {.name = "bootReps", .group = "LScores", .kind = Integer | F, .variable = &likelihoodOptions.lsBootReps, .defInt = 10000},
    {.name = "seed", .group = "LScores", .kind = Seed | F, .variable = likelihoodOptions.lsSeed},
    {.name = "estSiteRates", .group = "LScores", .kind = YesNo | H | F, .variable = &likelihoodOptions.lsEstSiteRates, .defInt = 0},
    {.name = "unconstr", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsUnconstr, .defInt = 0},
    {.name = "byPartition", .group = "LScores", .kind = Custom | N, .handler = charPartitionOptionHandler, .values = "<charpartition-name>"},
    {.name = "AIC", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsAIC, .defInt = 0},
    {.name = "AICc", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsAICc, .defInt = 0},
    {.name = "BIC", .group = "LScores", .kind = YesNo | F, .variable = &likelihoodOptions.lsBIC, .defInt = 0},
    {.name = "lproject", .group = "LScores", .kind = YesNo | H | F, .variable = &likelihoodOptions.lsLproject, .defInt = 0},
    {.name = "longFmt", .group = "LScores", .kind = YesNo | H, .variable = &likelihoodOptions.lsLongFmt, .hook = unsupportedOptionHook},
    includeSet(82),
    {.name = "scFileFormat", .group = "LScores", .kind = Keyword | F, .variable = &likelihoodOptions.lsScFileFormat, .defInt = 1, .values = "v1\0" "v2\0"},
};

// Set 87: lscores while exactly one named model exists.
const OptionRow set87[] = {
    includeSet(86),
    heading("For backward compatibility, the following 'LSet' options may also be specified on the 'LScores' command:"),
    includeSet(89),
};

// Set 113: the model families tried by model selection.
const OptionRow set113[] = {
    {.name = "equalRates", .group = "ModSel", .kind = YesNo | F, .variable = &likelihoodOptions.modSelEqualRates, .defInt = 1},
    {.name = "invarSites", .group = "ModSel", .kind = YesNo | F, .variable = &likelihoodOptions.modSelInvarSites, .defInt = 1},
    {.name = "gammaRates", .group = "ModSel", .kind = YesNo | F, .variable = &likelihoodOptions.modSelGammaRates, .defInt = 1},
    {.name = "IplusG", .group = "ModSel", .kind = YesNo | F, .variable = &likelihoodOptions.modSelIplusG, .defInt = 1},
};

// Set 114: autoModel.
const OptionRow set114[] = {
    {.name = "AIC", .group = "AutoModel", .kind = YesNo | F, .variable = &likelihoodOptions.autoModelAIC, .defInt = 0},
    {.name = "AICc", .group = "AutoModel", .kind = YesNo | F, .variable = &likelihoodOptions.autoModelAICc, .defInt = 1},
    {.name = "BIC", .group = "AutoModel", .kind = YesNo | F, .variable = &likelihoodOptions.autoModelBIC, .defInt = 1},
    {.name = "DT", .group = "AutoModel", .kind = YesNo | F, .variable = &likelihoodOptions.autoModelDT, .defInt = 0},
    {.name = "modelset", .group = "AutoModel", .kind = Keyword | F, .variable = &likelihoodOptions.autoModelModelset, .defInt = 2, .values = "j3\0" "j5\0" "j7\0" "j11\0"},
    includeSet(113),
    {.name = "stateFreq", .group = "AutoModel", .kind = Keyword | H, .variable = &likelihoodOptions.autoModelStateFreq, .values = "estimate\0" "empirical\0"},
    {.name = "lset", .group = "AutoModel", .kind = NoOrKeyword | F, .variable = &likelihoodOptions.autoModelLset, .defInt = 2, .values = "no\0" "AIC\0" "AICc\0" "BIC\0" "DT\0"},
    {.name = "showModelScores", .group = "AutoModel", .kind = YesNo | F, .variable = &likelihoodOptions.autoModelShowModelScores, .defInt = 1},
    {.name = "showParamEst", .group = "AutoModel", .kind = YesNo | F, .variable = &likelihoodOptions.autoModelShowParamEst, .defInt = 0},
    {.name = "trees", .group = "AutoModel", .kind = Custom, .handler = treeListOptionHandler, .values = "# | all | (#-#) | (# # ...)"},
    {.name = "penTopology", .group = "AutoModel", .kind = YesNo | H, .variable = &likelihoodOptions.autoModelPenTopology},
};

// Set 137: autoPartition.
const OptionRow set137[] = {
    {.name = "partition", .group = "AutoPart", .kind = Custom, .handler = charPartitionOptionHandler, .values = "<charpartition-name>"},
    {.name = "method", .group = "AutoPart", .kind = Keyword | F, .variable = &likelihoodOptions.autoPartMethod, .defInt = 1, .values = "allSchemes\0" "greedy\0"},
    {.name = "criterion", .group = "AutoPart", .kind = Keyword | F, .variable = &likelihoodOptions.autoPartCriterion, .defInt = 2, .values = "AIC\0" "AICc\0" "BIC\0"},
    {.name = "modelset", .group = "AutoPart", .kind = Keyword | F, .variable = &likelihoodOptions.autoPartModelset, .defInt = 2, .values = "j3\0" "j5\0" "j7\0" "j11\0" "GTR\0"},
    includeSet(113),
    {.name = "lset", .group = "AutoPart", .kind = YesNo | F, .variable = &likelihoodOptions.autoPartLset, .defInt = 1},
    {.name = "stateFreq", .group = "AutoPart", .kind = Keyword | F, .variable = &likelihoodOptions.autoPartStateFreq, .defInt = 1, .values = "estimate\0" "empirical\0"},
    {.name = "verbose", .group = "AutoPart", .kind = YesNo | F, .variable = &likelihoodOptions.autoPartVerbose, .defInt = 0},
    {.name = "modSel", .group = "AutoPart", .kind = TwoChoice | F, .variable = &likelihoodOptions.autoPartModSel, .values = "early\0" "late\0"},
    {.name = "showSchemes", .group = "AutoPart", .kind = NoOrKeyword | F, .variable = &likelihoodOptions.autoPartShowSchemes, .values = "no\0" "yes\0" "suppressPtn\0"},
    {.name = "tree", .group = "AutoPart", .kind = Custom, .handler = treeListOptionHandler, .values = "<tree-number>"},
};

// Set 121: clockChecker.
const OptionRow set121[] = {
    {.name = "tree", .group = "ClockChecker", .kind = Custom, .handler = allTreesListOptionHandler, .values = "# | all | (#-#) | (# # ...)"},
    {.name = "partition", .group = "ClockChecker", .kind = Custom, .handler = charPartitionOrNoneOptionHandler, .values = "<charpartition-name>"},
    {.name = "showPartition", .group = "ClockChecker", .kind = YesNo | F, .variable = &likelihoodOptions.clockShowPartition, .defInt = 1},
    {.name = "lrt", .group = "ClockChecker", .kind = YesNo | F, .variable = &likelihoodOptions.clockLrt, .defInt = 1},
    {.name = "aic", .group = "ClockChecker", .kind = YesNo | F, .variable = &likelihoodOptions.clockAic, .defInt = 0},
    {.name = "aicc", .group = "ClockChecker", .kind = YesNo | F, .variable = &likelihoodOptions.clockAicc, .defInt = 0},
    {.name = "bic", .group = "ClockChecker", .kind = YesNo | F, .variable = &likelihoodOptions.clockBic, .defInt = 0},
    {.name = "exclude", .group = "ClockChecker", .kind = Keyword | F, .variable = &likelihoodOptions.clockExclude, .values = "no\0" "LRT\0" "AIC\0" "AICc\0" "BIC\0"},
    {.name = "lrtThreshold", .group = "ClockChecker", .kind = Real | F, .variable = &likelihoodOptions.clockLrtThreshold, .defReal = 0.05},
    {.name = "xicThreshold", .group = "ClockChecker", .kind = Real | F, .variable = &likelihoodOptions.clockXicThreshold, .defReal = 2},
    {.name = "upgma", .group = "ClockChecker", .kind = YesNo | H | F, .variable = &likelihoodOptions.clockUpgma, .defInt = 0},
    {.name = "minMissing", .group = "ClockChecker", .kind = Real | F, .variable = &likelihoodOptions.clockMinMissing, .defReal = 0.25},
};

// Set 97: gammaPlot. Its settings are those of lset; they carry no factory default here.
const OptionRow set97[] = {
    {.name = "shape", .kind = Real, .variable = &likelihoodOptions.userGammaShape,
     .hook = checkGammaShapeOption, .help = "Shape parameter of the gamma distribution"},
    {.name = "ncat", .kind = Integer, .variable = &likelihoodOptions.ncat, .hook = checkNcatOption,
     .help = "Number of rate categories"},
    {.name = "repRate", .kind = TwoChoice, .variable = &likelihoodOptions.repRate,
     .values = "Mean\0Median\0", .help = "Rate that represents each category"},
    {.name = "apply", .kind = YesNo | N, .variable = &likelihoodOptions.gammaPlotApply,
     .help = "Make these the settings of lset"},
};

// Ties each set number to its row array. The number is the link between sets: set 85 holds no
// settings of its own and reaches them through includeSet(88) and includeSet(89), set 87 joins 86
// and 89, and sets 114 and 137 share the rows of 113. A changed number must therefore be changed
// in each includeSet that uses it. Rows here also include sets 82 and 109, which this array does
// not supply. The row arrays have internal linkage, so a new one can't be reached from other files
// until it has an entry here. No row count is written, so adding a row needs no edit.
const OptionSetBlock blocks[] = {
    {85, set85},
    {86, set86},
    {87, set87},
    {88, set88},
    {89, set89},
    {97, set97},
    {113, set113},
    {114, set114},
    {121, set121},
    {137, set137},
};

} // namespace

// The span takes its length from the array type, now 10 entries, so a block added to or removed
// from the array is picked up without a change here. Nothing is copied: the span views an array
// with static storage duration, so it stays valid after the call returns and a caller may keep it,
// but the elements are const and can't be altered through it. This is the one function through
// which the tables above leave their unnamed namespace. The distance counterpart returns a null
// pointer with length 0, so a caller should rely on the size and not on a first element.
std::span<const OptionSetBlock> likelihoodOptionBlocks() { return blocks; }
