#pragma once
// The Pcodec family's samples for the conformance suite and the program's
// mutation test: integers with nulls over several pages, floats with
// special values, timestamps with deltas, f16, all null, and none.

#include <cmath>
#include <optional>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/utils/f16.hpp>

#include "tarnel/pco/pco.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::pco {

template <class T>
ArrayRef sample_values(const std::vector<T>& values, Validity validity) {
  return PrimitiveArray::from_values(std::span<const T>(values), std::move(validity)).into_array();
}

inline std::vector<conformance::Sample> conformance_samples() {
  return {
      {"i32 with nulls in pages of 7",
       [](ExecutionCtx& ctx) {
         std::vector<int32_t> values;
         std::unique_ptr<bool[]> valid(new bool[40]);
         for (int i = 0; i < 40; ++i) {
           values.push_back((i * 7919) % 1000 - 500);
           valid[i] = i % 3 != 1;
         }
         const ArrayRef bits =
             BoolArray::from_bools(std::span<const bool>(valid.get(), 40), Validity::non_nullable()).into_array();
         return PcoArray::from_primitive(sample_values(values, Validity::from_array(bits)), 8, 7, ctx);
       }},
      {"f64 with specials",
       [](ExecutionCtx& ctx) {
         std::vector<double> values = {0.0, -0.0, INFINITY, -INFINITY, 1e-300, -2.5};
         for (int i = 0; i < 20; ++i) values.push_back(i * 0.25);
         return PcoArray::from_primitive(sample_values(values, Validity::non_nullable()), 8, 8192, ctx);
       }},
      {"i64 timestamps",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values;
         for (int i = 0; i < 30; ++i) values.push_back(1'700'000'000'000 + i * 1000 + (i % 3));
         return PcoArray::from_primitive(sample_values(values, Validity::all_valid()), 8, 10, ctx);
       }},
      {"f16 prices",
       [](ExecutionCtx& ctx) {
         std::vector<f16> values;
         for (int i = 0; i < 20; ++i) values.push_back(f16::from_f32(static_cast<float>(i % 9) * 0.5f - 1.0f));
         return PcoArray::from_primitive(sample_values(values, Validity::non_nullable()), 8, 8192, ctx);
       }},
      {"u16 all null",
       [](ExecutionCtx& ctx) {
         return PcoArray::from_primitive(sample_values(std::vector<uint16_t>(9, 0), Validity::all_invalid()), 8, 4,
                                         ctx);
       }},
      {"u32 empty",
       [](ExecutionCtx& ctx) {
         return PcoArray::from_primitive(sample_values(std::vector<uint32_t>{}, Validity::non_nullable()), 8, 4, ctx);
       }},
  };
}

}  // namespace tarnel::pco
