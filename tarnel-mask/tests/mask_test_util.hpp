#pragma once
// Helpers shared by the mask tests: masks from booleans and back, random
// bits, and exact-report matching for death tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/buffer/bit_buffer_mut.hpp>

#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/bools.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel::test {

// Bits at a chosen bit offset, with the bits before them set so that the
// offset matters.
inline BitBuffer bits_of(const std::vector<bool>& values, uint64_t offset = 0) {
  BitBufferMut out = BitBufferMut::with_capacity(offset + values.size());
  out.append_n(true, offset);
  for (bool v : values) out.append(v);
  return std::move(out).freeze().slice(offset, offset + values.size());
}

inline std::vector<bool> bools_of(const BitBuffer& bits) {
  std::vector<bool> out;
  for (bool v : bits.iter()) out.push_back(v);
  return out;
}

// Every row of a mask, whatever its form.
inline std::vector<bool> bools_of(const Mask& mask) {
  switch (mask.kind()) {
    case Mask::Kind::AllTrue: return std::vector<bool>(mask.len(), true);
    case Mask::Kind::AllFalse: return std::vector<bool>(mask.len(), false);
    case Mask::Kind::Values: return bools_of(mask.values()->bit_buffer());
  }
  return {};
}

inline Mask mask_of(const std::vector<bool>& values, uint64_t offset = 0) {
  return Mask::from_buffer(bits_of(values, offset));
}

inline uint64_t count_true(const std::vector<bool>& values) {
  uint64_t n = 0;
  for (bool v : values) n += v;
  return n;
}

class MaskDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace tarnel::test
