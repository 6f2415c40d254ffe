#pragma once
// The run-end family's samples for the conformance suite and the program's
// mutation test: runs of integers, floats, strings and booleans, with nulls,
// with an offset into the runs, one run, and none.
// What a valid file may hold that our writer never makes comes next: runs of one at the
// extremes of the type, ends up to their type's maximum, special floats,
// all-null values, one run cut inside two blocks, and empty runs whose
// values no row reads.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tarnel/array/arrays/varbinview/varbinview.hpp>

#include "tarnel/runend/runend.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::runend {

inline std::vector<conformance::Sample> conformance_samples() {
  using test::prim;
  using test::validity_of;
  return {
      {"i32 runs",
       [](ExecutionCtx& ctx) {
         return RunEndArray::try_new(prim<uint8_t>({2, 5, 6, 12, 20}), prim<int32_t>({7, -1, 7, 0, 3}), 0, 20, ctx);
       }},
      {"i64 sliced with nulls",
       [](ExecutionCtx& ctx) {
         const ArrayRef runs = prim<int64_t>({4, 9, 0, -2}, validity_of({true, false, true, true}));
         return RunEndArray::try_new(prim<uint32_t>({3, 5, 8, 30}), runs, 1, 26, ctx);
       }},
      {"f64 signed zeros and nan",
       [](ExecutionCtx& ctx) {
         return RunEndArray::try_new(prim<uint16_t>({3, 4, 9, 10}), prim<double>({0.0, -0.0, __builtin_nan(""), 2.5}),
                                     0, 10, ctx);
       }},
      {"utf8 runs",
       [](ExecutionCtx& ctx) {
         const std::optional<std::string_view> rows[] = {"tiny", "a string that does not fit inline", std::nullopt, "x"};
         const ArrayRef strings = VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array();
         return RunEndArray::try_new(prim<uint8_t>({1, 4, 6, 15}), strings, 0, 15, ctx);
       }},
      {"bool runs",
       [](ExecutionCtx& ctx) {
         const ArrayRef flags = BoolArray::from_bools({true, false, true}, validity_of({true, true, false})).into_array();
         return RunEndArray::try_new(prim<uint64_t>({5, 7, 12}), flags, 2, 10, ctx);
       }},
      {"one run", [](ExecutionCtx& ctx) { return RunEndArray::try_new(prim<uint8_t>({50}), prim<int16_t>({9}), 10, 30, ctx); }},
      {"no runs", [](ExecutionCtx& ctx) { return RunEndArray::try_new(prim<uint8_t>({}), prim<int32_t>({}), 0, 0, ctx); }},
      {"i64 extremes in runs of one",
       [](ExecutionCtx& ctx) {
         return RunEndArray::try_new(prim<uint8_t>({1, 2, 3, 4, 5}), prim<int64_t>({INT64_MIN, INT64_MAX, 0, INT64_MIN, INT64_MAX}),
                                     0, 5, ctx);
       }},
      {"u8 ends up to the type maximum",
       [](ExecutionCtx& ctx) { return RunEndArray::try_new(prim<uint8_t>({100, 255}), prim<int32_t>({1, -1}), 0, 255, ctx); }},
      {"f32 specials",
       [](ExecutionCtx& ctx) {
         return RunEndArray::try_new(prim<uint16_t>({2, 4, 6, 8, 9}),
                                     prim<float>({__builtin_nanf(""), -0.0f, __builtin_inff(), -__builtin_inff(), 1.4e-45f}), 0, 9, ctx);
       }},
      {"all null values",
       [](ExecutionCtx& ctx) {
         return RunEndArray::try_new(prim<uint8_t>({3, 6, 9}), prim<int32_t>({1, 2, 3}, validity_of({false, false, false})), 0, 9,
                                     ctx);
       }},
      {"one run sliced inside two blocks",
       [](ExecutionCtx& ctx) { return RunEndArray::try_new(prim<uint16_t>({1100}), prim<uint8_t>({200}), 1000, 90, ctx); }},
      {"empty runs holding values no row reads",
       [](ExecutionCtx& ctx) {
         // Rows 5, 5, -3, -3, -3, -3, 8, 8: the 2e9 and the null lie in empty runs.
         return RunEndArray::try_new(prim<uint8_t>({3, 3, 7, 7, 10}),
                                     prim<int32_t>({5, 2'000'000'000, -3, 0, 8}, validity_of({true, true, true, false, true})),
                                     1, 8, ctx);
       }},
  };
}

}  // namespace tarnel::runend
