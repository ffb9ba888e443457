// Shared set-up of the model tests: a fresh named-model list and a data set read from a DATA
// block for each test, and models filled by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/memory.h"
#include "data/data_block_fixture.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/services.h"

namespace testing_support {

class ModelFixture : public DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    ASSERT_EQ(createNamedModels(1), 0);
  }
  void TearDown() override {
    freeNamedModels();
    DataBlockFixture::TearDown();
  }

  // A small DNA matrix of three taxa.
  void readDna(const char *datatype = "dna") {
    read(std::string("dimensions ntax=3 nchar=4; format datatype=") + datatype +
         "; matrix a ACGT b ACGA c AGGT; end;");
  }
};

// A nucleotide model filled by hand: 4 states, the given substitution types, frequencies
// (empty list = equal), exchangeabilities and classes for six types.
inline Model *makeNucleotideModel(const char *name, uint32_t nstKind, std::initializer_list<double> freqs = {},
                                  std::initializer_list<double> rates = {},
                                  std::initializer_list<uint32_t> classes = {}) {
  Model *m = createModel(name);
  ModelParameters &p = m->params;
  m->stateCount = p.stateCount = 4;
  p.dataKind = kModelNucleotide;
  p.nstKind = nstKind;
  std::copy_n("ACGT", 5, m->stateSymbols);
  p.freqs = allocateArrayOf<double>(4);
  if (freqs.size() == 0) {
    p.freqsEqual = 1;
  } else {
    std::copy(freqs.begin(), freqs.end(), p.freqs);
    p.freqsEqual = 0;
  }
  p.rateClassCount = 6;
  if (rates.size()) {
    p.rates = allocateArrayOf<double>(6);
    std::copy(rates.begin(), rates.end(), p.rates);
  }
  if (classes.size()) {
    p.rateClass = allocateArrayOf<uint32_t>(6);
    p.userClass = allocateArrayOf<uint32_t>(6);
    std::copy(classes.begin(), classes.end(), p.userClass);
    std::copy(classes.begin(), classes.end(), p.rateClass);
  }
  return m;
}

// A label of the model description: right-aligned in 34 columns and " = ".
inline std::string label(const char *text) { return std::string(34 - std::string(text).size(), ' ') + text + " = "; }

} // namespace testing_support
