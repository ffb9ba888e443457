// A small data set for the data-set tests: n labelled taxa and m characters, made active for
// the life of the object, and the captured output of the interpreter tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "core/integer_set.h"
#include "data/data_set.h"
#include "data/taxon_status.h"

namespace testing_support {

class ActiveDataSet {
 public:
  ActiveDataSet(const std::vector<std::string> &taxa, uint32_t characters,
                const std::vector<std::string> &characterLabels = {}) {
    ds_ = new DataSet;
    uint32_t n = static_cast<uint32_t>(taxa.size());
    ds_->taxa = std::make_shared<TaxaPart>();
    TaxaPart &t = *ds_->taxa;
    t.taxonNames = taxa;
    t.deletedTaxa = newSet(n);
    t.outgroupTaxa = newSet(n);
    t.activeToTaxon.assign(2 * n, 0);
    t.taxonToActive.assign(2 * n, 0);
    t.taxonLabelsDefined = 1;
    t.taxonNumbersValid = 1;
    ds_->taxonCount = n;
    ds_->charCount = characters;
    ds_->characterNames = characterLabels;
    ds_->charStatus.assign(characters, 0x2);
    ds_->dataFlags = 0x1 | (characters ? 0x2 : 0);
    rebuildActiveTaxa(ds_);
    previous_ = setActiveDataSet(ds_);
  }
  ~ActiveDataSet() {
    setActiveDataSet(previous_);
    delete ds_;
  }
  DataSet *get() const { return ds_; }
  DataSet *operator->() const { return ds_; }

 private:
  DataSet *ds_;
  DataSet *previous_;
};

// The members of a set, as numbers from 1.
inline std::vector<uint32_t> membersFromOne(const Set *set) {
  std::vector<uint32_t> out;
  SetIterator it;
  for (uint32_t i = firstSetMember(set, &it); i != kNoSetMember; i = nextSetMember(&it)) out.push_back(i + 1);
  return out;
}

} // namespace testing_support
