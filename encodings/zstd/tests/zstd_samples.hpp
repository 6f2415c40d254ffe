/*
 * Builds small columns and compresses them on request. conformance_samples returns named callbacks
 * that capture nothing; each makes its input when called and passes it, with the caller's
 * ExecutionCtx, to ZstdArray::compress_binary or compress_primitive. Values are written out or
 * computed from the row index, with no random source, so a failing sample can be built again
 * exactly.
 */
#pragma once
// The zstd family's samples for the conformance suite and the program's
// mutation test: strings with nulls over several frames, non-nullable
// binaries, numbers, all null, and none.
// What a valid file may hold that our writer never makes comes next: the extremes of i64
// over frames, and special floats with nulls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>

#include "tarnel/testing/encoding_sample.hpp"
#include "tarnel/zstd/zstd.hpp"

namespace tarnel::zstd {

// Every fifth row is a run of one letter, 15 to 21 bytes long, and the others are short: row 10 is
// 18 times k, row 1 is v37. With nulls, rows 1, 5, 9 and so on are null, which also hides some
// long rows.
inline ArrayRef sample_strings(size_t n, DType dtype, bool with_nulls) {
  std::vector<std::string> owned;
  for (size_t i = 0; i < n; ++i) owned.push_back(i % 5 == 0 ? std::string(15 + i % 7, 'a' + i % 26) : "v" + std::to_string(i * 37 % 101));
  std::vector<std::optional<std::string_view>> values;
  // The views point into `owned`, so they are taken in a second loop. Taken during the first, they
  // could dangle when push_back moves the strings.
  for (size_t i = 0; i < n; ++i) {
    values.push_back(with_nulls && i % 4 == 1 ? std::nullopt : std::optional<std::string_view>(owned[i]));
  }
  return VarBinViewArray::from_values(values, std::move(dtype)).into_array();
}

inline std::vector<conformance::Sample> conformance_samples() {
  return {
      {"utf8 with nulls in frames of 8",
       [](ExecutionCtx& ctx) {
         return ZstdArray::compress_binary(sample_strings(40, DType::utf8(Nullability::Nullable), true), 3, 8, ctx);
       }},
      {"binary in one frame",
       [](ExecutionCtx& ctx) {
         return ZstdArray::compress_binary(sample_strings(25, DType::binary(Nullability::NonNullable), false), 3, 0,
                                           ctx);
       }},
      {"i32 in frames of 6",
       [](ExecutionCtx& ctx) {
         std::vector<int32_t> values;
         for (int i = 0; i < 30; ++i) values.push_back(i * i - 200);
         return ZstdArray::compress_primitive(
             PrimitiveArray::from_values(std::span<const int32_t>(values), Validity::non_nullable()).into_array(), 3,
             6, ctx);
       }},
      {"all null",
       [](ExecutionCtx& ctx) {
         const std::vector<std::optional<std::string_view>> values(12, std::nullopt);
         return ZstdArray::compress_binary(
             VarBinViewArray::from_values(values, DType::utf8(Nullability::Nullable)).into_array(), 3, 4, ctx);
       }},
      {"empty",
       [](ExecutionCtx& ctx) {
         return ZstdArray::compress_binary(sample_strings(0, DType::utf8(Nullability::NonNullable), false), 3, 8,
                                           ctx);
       }},
      {"i64 extremes in frames of 4",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values;
         // 18 rows in frames of 4 leave a last frame of only 2.
         for (int i = 0; i < 18; ++i) values.push_back(i % 3 == 0 ? INT64_MIN : (i % 3 == 1 ? INT64_MAX : i));
         return ZstdArray::compress_primitive(
             PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::non_nullable()).into_array(), 3, 4, ctx);
       }},
      {"f64 specials with nulls",
       [](ExecutionCtx& ctx) {
         std::vector<double> values = {__builtin_nan(""), -0.0, __builtin_inf(), -__builtin_inf(), 4.9e-324, 1.5, -2.5, 0.0};
         // A vector<bool> packs its bits and cannot give the span of bool needed below, hence the
         // plain array.
         std::unique_ptr<bool[]> valid(new bool[values.size()]);
         // Rows 2 and 6, positive infinity and -2.5, become null; NaN, -0.0 and the smallest
         // subnormal stay valid.
         for (size_t i = 0; i < values.size(); ++i) valid[i] = i % 4 != 2;
         const Validity validity = Validity::from_array(
             BoolArray::from_bools(std::span<const bool>(valid.get(), values.size()), Validity::non_nullable()).into_array());
         return ZstdArray::compress_primitive(
             PrimitiveArray::from_values(std::span<const double>(values), validity).into_array(), 3, 3, ctx);
       }},
  };
}

}  // namespace tarnel::zstd
