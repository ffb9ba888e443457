// The likelihood analysis that commands share between them: its context lives here from the
// first command that needs it until the engine is taken down. Only the boundary (command
// handlers, option handlers, the subsystem's entry points, the criterion layer) reaches it;
// the engine is handed the context by the command that starts an analysis.
#pragma once

#include "likelihood/likelihood_settings.h"

struct LikelihoodContext;
struct Tree;

// The settings of a likelihood analysis as the options hold them now: the one place they are
// taken from the options.
LikelihoodSettings likelihoodSettingsFromOptions();

// The open context of the session, or null.
LikelihoodContext *sessionLikelihoodContext();
// The open context, opened when none is.
LikelihoodContext &openSessionLikelihoodContext();
// Releases what the engine holds for the session's analysis and closes its context.
void closeSessionLikelihoodContext(bool freePatternSets);

// Brings the session's analysis in line with the settings of the options, the data and the tree
// (initializeML on its context, opened when needed); a failure closes the context. An analysis
// without a model partition forgets the subset rates of the options. 0 ok, 1 error, 2
// interrupted.
int initializeSessionAnalysis(bool resetFirst, bool mlDistanceMode, bool distanceStarts,
                              bool allowEmptyTaxa, Tree *tree);
// Whether the session's analysis is being initialised: ML distances asked for meanwhile (the
// least-squares start lengths) come from its own models, not from a second initialisation in
// distance mode, which would leave it without its tree.
bool isSessionAnalysisInitialising();
