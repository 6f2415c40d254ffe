#pragma once
// The decimal byte-parts family's samples for the conformance suite: an i8
// part at its type's edges, a nullable i64 part of a DECIMAL(12,2) column,
// and no rows.
// What a valid file may hold that our writer never makes comes next: an i64 part at its
// type's extremes, and all rows null.

#include <cstdint>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/array/validity/validity.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::decimal_byte_parts {

inline std::vector<conformance::Sample> conformance_samples() {
  return {
      {"i8 part",
       [](ExecutionCtx&) {
         std::vector<int8_t> values;
         for (int i = 0; i < 20; ++i) values.push_back(static_cast<int8_t>(i * 13 - 128));
         values.push_back(127);
         return DecimalBytePartsArray::try_new(
             PrimitiveArray::from_values(std::span<const int8_t>(values), Validity::non_nullable()).into_array(), 3, 1);
       }},
      {"nullable i64 part",
       [](ExecutionCtx&) {
         std::vector<int64_t> values;
         std::vector<bool> valid;
         for (int i = 0; i < 18; ++i) {
           values.push_back((i - 9) * 12'345'678'901LL);
           valid.push_back(i % 4 != 1);
         }
         return DecimalBytePartsArray::try_new(
             test::prim(values, test::validity_of(valid)),
             12, 2);
       }},
      {"no rows",
       [](ExecutionCtx&) {
         return DecimalBytePartsArray::try_new(
             PrimitiveArray::from_values(std::span<const int16_t>(), Validity::non_nullable()).into_array(), 4, 0);
       }},
      {"i64 part at the type's extremes",
       [](ExecutionCtx&) {
         std::vector<int64_t> values = {INT64_MIN, INT64_MAX, 0, -1, 1, INT64_MIN + 1, INT64_MAX - 1};
         return DecimalBytePartsArray::try_new(test::prim(values, test::validity_of({true, true, true, false, true, true, true})), 19, 4);
       }},
      {"i32 part all null",
       [](ExecutionCtx&) {
         return DecimalBytePartsArray::try_new(test::prim(std::vector<int32_t>(7, 12), Validity::all_invalid()), 9, 3);
       }},
  };
}

}  // namespace tarnel::decimal_byte_parts
