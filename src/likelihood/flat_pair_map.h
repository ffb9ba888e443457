// A map from pairs of numbers to values held in one open-addressed array: no allocation per
// entry and one probe sequence a look-up, for the hundreds of look-ups a search makes for each
// candidate (the numbers of its subtrees and of the trees outside its branches).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Keys are pairs (a, b) with a not 0; a single number is the pair (a, 0).
template <typename V> class FlatPairMap {
 public:
  // The value kept for the pair, or null.
  V *find(uint64_t a, uint64_t b) {
    if (count_ == 0) return nullptr;
    for (size_t i = indexOf(a, b);; i = (i + 1) & mask_) {
      Slot &s = slots_[i];
      if (s.a == 0) return nullptr;
      if (s.a == a && s.b == b) return &s.value;
    }
  }
  // The value kept for the pair, or value kept for it now (true).
  std::pair<V *, bool> insert(uint64_t a, uint64_t b, V value) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    for (size_t i = indexOf(a, b);; i = (i + 1) & mask_) {
      Slot &s = slots_[i];
      if (s.a == 0) {
        s = Slot{a, b, std::move(value)};
        count_++;
        return {&s.value, true};
      }
      if (s.a == a && s.b == b) return {&s.value, false};
    }
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Forgets every entry; the array stays for the entries to come.
  void clear() {
    if (count_ == 0) return;
    for (Slot &s : slots_) s = Slot{};
    count_ = 0;
  }
  template <typename F> void forEach(F f) {
    for (Slot &s : slots_)
      if (s.a != 0) f(s.value);
  }

 private:
  struct Slot {
    uint64_t a = 0, b = 0;
    V value{};
  };
  size_t indexOf(uint64_t a, uint64_t b) const {
    uint64_t h = a * 0x9e3779b97f4a7c15ull ^ (b + 0x632be59bd9b4e019ull) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 29;
    return static_cast<size_t>(h) & mask_;
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (Slot &s : old)
      if (s.a != 0) insert(s.a, s.b, std::move(s.value));
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};
