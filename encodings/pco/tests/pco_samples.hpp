#pragma once
// The Pcodec family's samples for the conformance suite and the program's
// mutation test: integers with nulls over several pages, floats with
// special values, timestamps with deltas, f16, all null, and none.
// What a valid file may hold that our writer never makes comes next: the extremes of i64
// over pages, NaNs of both signs and subnormals with nulls, and one row.

#include <cstdint>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/utils/f16.hpp>

#include "tarnel/pco/pco.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::pco {

inline std::vector<conformance::Sample> conformance_samples() {
  // Under its type made non-nullable, a stored validity child fails the
  // validation's comparison of the two nullabilities.
  const std::string nullability_mismatch = "Other error: expected nullability ?, got ";
  return {
      {"i32 with nulls in pages of 7",
       [](ExecutionCtx& ctx) {
         std::vector<int32_t> values;
         for (int i = 0; i < 40; ++i) values.push_back((i * 7919) % 1000 - 500);
         return PcoArray::from_primitive(test::prim(values, test::every_third_null(40)), 8, 7, ctx);
       },
       {},
       nullability_mismatch},
      {"f64 with specials",
       [](ExecutionCtx& ctx) {
         std::vector<double> values = {0.0, -0.0, INFINITY, -INFINITY, 1e-300, -2.5};
         for (int i = 0; i < 20; ++i) values.push_back(i * 0.25);
         return PcoArray::from_primitive(test::prim(values, Validity::non_nullable()), 8, 8192, ctx);
       }},
      {"i64 timestamps",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values;
         for (int i = 0; i < 30; ++i) values.push_back(1'700'000'000'000 + i * 1000 + (i % 3));
         return PcoArray::from_primitive(test::prim(values, Validity::all_valid()), 8, 10, ctx);
       }},
      {"f16 prices",
       [](ExecutionCtx& ctx) {
         std::vector<f16> values;
         for (int i = 0; i < 20; ++i) values.push_back(f16::from_f32(static_cast<float>(i % 9) * 0.5f - 1.0f));
         return PcoArray::from_primitive(test::prim(values, Validity::non_nullable()), 8, 8192, ctx);
       }},
      {"u16 all null",
       [](ExecutionCtx& ctx) {
         return PcoArray::from_primitive(test::prim(std::vector<uint16_t>(9, 0), Validity::all_invalid()), 8, 4,
                                         ctx);
       }},
      {"u32 empty",
       [](ExecutionCtx& ctx) {
         return PcoArray::from_primitive(test::prim(std::vector<uint32_t>{}, Validity::non_nullable()), 8, 4, ctx);
       }},
      {"i64 extremes in pages of 5",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values;
         for (int i = 0; i < 23; ++i) values.push_back(i % 3 == 0 ? INT64_MIN : (i % 3 == 1 ? INT64_MAX : i - 11));
         return PcoArray::from_primitive(test::prim(values, Validity::non_nullable()), 8, 5, ctx);
       }},
      {"f32 NaN and subnormals",
       [](ExecutionCtx& ctx) {
         std::vector<float> values = {NAN, -NAN, 1.4e-45f, -1.4e-45f, 3.4028235e38f, -0.0f};
         for (int i = 0; i < 14; ++i) values.push_back(static_cast<float>(i) / 3.0f);
         return PcoArray::from_primitive(test::prim(values, test::every_third_null(values.size())), 8, 6, ctx);
       },
       {},
       nullability_mismatch},
      {"u16 one row", [](ExecutionCtx& ctx) { return PcoArray::from_primitive(test::prim(std::vector<uint16_t>{65535}), 8, 4, ctx); }},
  };
}

}  // namespace tarnel::pco
