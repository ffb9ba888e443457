// The four columns of a transposed 4 x 4 transition block repeated in every four-state part of a
// register (a 128-bit quarter of floats, a 256-bit half of doubles), applied to the rows the
// parts hold: sum_j column_j x v_j, from zero, state by state, in the 128-bit record's order, so
// that every wide record gives its values to the bit. T gives the register: Real, V, zero, add,
// mul, column (a column read into every part) and spread<I> (a row's value I x 0x55 in its part).
// Include only from files built for that register's instruction set.
#pragma once

namespace pruning_columns {
namespace {

template <class T>
struct Columns {
  using V = typename T::V;
  V c[4];
  explicit Columns(const typename T::Real *pt) {
    for (int j = 0; j < 4; j++) c[j] = T::column(pt + 4 * j);
  }
  inline V apply(V v) const {
    V acc = T::zero();
    acc = T::add(acc, T::mul(c[0], T::template spread<0x00>(v)));
    acc = T::add(acc, T::mul(c[1], T::template spread<0x55>(v)));
    acc = T::add(acc, T::mul(c[2], T::template spread<0xAA>(v)));
    acc = T::add(acc, T::mul(c[3], T::template spread<0xFF>(v)));
    return acc;
  }
};

} // namespace
} // namespace pruning_columns
