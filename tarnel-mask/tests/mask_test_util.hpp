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

// `len` booleans, each true with probability `density`.
inline std::vector<bool> random_bools(std::mt19937_64& rng, uint64_t len, double density) {
  std::bernoulli_distribution coin(density);
  std::vector<bool> out(len);
  for (uint64_t i = 0; i < len; ++i) out[i] = coin(rng);
  return out;
}

inline uint64_t count_true(const std::vector<bool>& values) {
  uint64_t n = 0;
  for (bool v : values) n += v;
  return n;
}

// A death-test pattern that matches exactly `report` and its line feed.
inline std::string exact_report(std::string_view report) {
  std::string out = "^";
  for (char c : report) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  out += "\n$";
  return out;
}

#define EXPECT_STOPS_WITH(statement, report) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(101), ::tarnel::test::exact_report(report))

class MaskDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace tarnel::test
