#pragma once
// The zig-zag family's samples for the conformance suite: every sign and the
// extremes of i8, a nullable i64 column, and no rows.
// What a valid file may hold that our writer never makes comes next: the extremes of i16
// with nulls, and all rows null.

#include <cstdint>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/array/validity/validity.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"
#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {

inline std::vector<conformance::Sample> conformance_samples() {
  return {
      {"i8 both signs",
       [](ExecutionCtx&) {
         std::vector<int8_t> values = {-128, 127, 0, -1, 1};
         for (int i = 0; i < 16; ++i) values.push_back(static_cast<int8_t>((i * 37) % 256 - 128));
         return zigzag_encode(PrimitiveArray::from_values(std::span<const int8_t>(values), Validity::non_nullable()));
       }},
      {"nullable i64",
       [](ExecutionCtx&) {
         std::vector<int64_t> values = {INT64_MIN, INT64_MAX};
         for (int64_t i = 0; i < 14; ++i) values.push_back((i - 7) * 1'000'003);
         std::vector<bool> valid(values.size());
         for (size_t i = 0; i < values.size(); ++i) valid[i] = i % 3 != 2;
         return zigzag_encode(test::primitive(values, test::validity_of(valid)));
       }},
      {"i32 no rows",
       [](ExecutionCtx&) {
         return zigzag_encode(PrimitiveArray::from_values(std::span<const int32_t>(), Validity::non_nullable()));
       }},
      {"i16 extremes with nulls",
       [](ExecutionCtx&) {
         std::vector<int16_t> values = {INT16_MIN, INT16_MAX, 0, -1, 1, INT16_MIN + 1, INT16_MAX - 1};
         std::vector<bool> valid = {true, true, false, true, true, false, true};
         return zigzag_encode(test::primitive(values, test::validity_of(valid)));
       }},
      {"i32 all null",
       [](ExecutionCtx&) { return zigzag_encode(test::primitive(std::vector<int32_t>(6, 5), Validity::all_invalid())); }},
  };
}

}  // namespace tarnel::zigzag
