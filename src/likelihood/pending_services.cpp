// Services and option hooks of the likelihood subsystem that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "likelihood/likelihood_options.h"

#include <cstdio>

#include "lang/option_registry.h"
#include "lang/pending_features.h"
#include "likelihood/services.h"

void clearLikelihoodEstimatesValid() {}
int aaFreqOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int aaRMatrixOptionHandler(int op, OptionDescriptor *o, void *p) {
  // The placeholder names the built-in amino-acid rate matrices.
  if (op == OptionPlaceholder && p != nullptr) {
    std::snprintf(static_cast<char *>(p), 256, "%s",
                  "(<rAC>...<rYV>)|estimate|previous|JTT|JTTPAML|PAM|MTrev24|WAG|WAGstar|LG|oneST");
    return 0;
  }
  return dropPendingOptionValue(op, o, p);
}
int approxLimOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int baseFreqOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int charPartitionOrNoneOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int codonFreqOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int gRateScaleOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int genFreqOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int genRclassOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int genRmatrixOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int initBrLenOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int kappaOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int modelRatesOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int mpartitionOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int omegaOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int pinvarOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int rclassOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int rmatrixOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int shapeOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int siteRatesOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int tratioOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int useBeagleOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int onLikelihoodOptionSet(OptionDescriptor *o) { return acceptPendingOptionValue(o); }
int onMkStateSpaceOptionSet(OptionDescriptor *o) { return acceptPendingOptionValue(o); }
