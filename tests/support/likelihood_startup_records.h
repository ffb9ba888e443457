// The likelihood records the program makes at start-up (the named models and the two pattern
// data records), made for a test when no earlier test made them and put back as they were
// afterwards, so that the next test finds what this one found; and the likelihood layer put
// back as a test binary starts, before every test.
#pragma once

#include <gtest/gtest.h>

#include "likelihood/model.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"

namespace testing_support {

class LikelihoodStartupRecords {
 public:
  // Makes what is missing; false when the named models could not be made.
  bool make() {
    if (!getGeneralPatternData()) {
      madeGeneral_ = createPatternData(kGeneralPatternKind);
      setCurrentPatternData(madeGeneral_);
    }
    if (!getCodonPatternData()) madeCodon_ = createPatternData(kCodonPatternKind);
    if (!getCurrentPatternData()) setCurrentPatternData(getGeneralPatternData());
    madeModels_ = getNamedModelCount() == 0;
    return !madeModels_ || createNamedModels(1) == 0;
  }
  // The engine and the named models as at start-up; the records made here go.
  void release() {
    releaseLikelihoodEngine(true, false);
    freeNamedModels();
    if (!madeModels_) createNamedModels(1);
    if (madeGeneral_ || madeCodon_) setCurrentPatternData(nullptr);
    freePatternData(madeGeneral_);
    freePatternData(madeCodon_);
    madeGeneral_ = madeCodon_ = nullptr;
  }

 private:
  PatternData *madeGeneral_ = nullptr, *madeCodon_ = nullptr;
  bool madeModels_ = false;
};

// No engine and no named models, as when the binary started: run before every test of a binary
// that analyses data under likelihood. The fixtures free a test's data set without the
// program's release of it, which takes the named models along: a default model built for the
// DNA of one test would keep its four states for the next, whose standard data then fit no
// model ("No included sites are compatible ...").
inline void releaseLikelihoodEngineAndModels() {
  releaseLikelihoodEngine(true, false);
  freeNamedModels();
}

} // namespace testing_support
