#pragma once
// The zig-zag family's samples for the conformance suite: every sign and the
// extremes of i8, a nullable i64 column, and no rows.

#include <cstdint>
#include <memory>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/array/validity/validity.hpp"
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
         std::unique_ptr<bool[]> valid(new bool[values.size()]);
         for (size_t i = 0; i < values.size(); ++i) valid[i] = i % 3 != 2;
         const ArrayRef validity =
             BoolArray::from_bools(std::span<const bool>(valid.get(), values.size()), Validity::non_nullable())
                 .into_array();
         return zigzag_encode(PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::from_array(validity)));
       }},
      {"i32 no rows",
       [](ExecutionCtx&) {
         return zigzag_encode(PrimitiveArray::from_values(std::span<const int32_t>(), Validity::non_nullable()));
       }},
  };
}

}  // namespace tarnel::zigzag
