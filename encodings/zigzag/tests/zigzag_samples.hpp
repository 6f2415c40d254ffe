#pragma once
// The zig-zag family's samples for the conformance suite: every sign and the
// extremes of i8, a nullable i64 column, and no rows, over plain images and
// over bit-packed ones (whose comparisons are tested on the packed blocks):
// small values of both signs with the extremes as patches and nulls, a
// slice that starts and ends inside a block, every i8 at the full width, and
// width 0 with patches.
// What a valid file may hold that our writer never makes comes next: the extremes of i16
// with nulls, and all rows null.

#include <cstdint>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/fastlanes/bitpacked.hpp>

#include "tarnel/array/validity/validity.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"
#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {

namespace samples_detail {

// The values as a zig-zag array whose images are bit-packed at `width`,
// wider images becoming patches (none at the type's full width).
template <class S>
TarnelResult<ArrayRef> over_packed(const std::vector<S>& values, Validity validity, uint8_t width, ExecutionCtx& ctx) {
  using U = std::make_unsigned_t<S>;
  std::vector<U> images;
  images.reserve(values.size());
  for (const S v : values) images.push_back(encode_value<S>(v));
  PrimitiveArray plain = test::primitive<U>(images, std::move(validity));
  TN_ASSIGN_OR_RETURN(ArrayRef packed, width >= sizeof(U) * 8 ? fastlanes::bitpack_encode_unchecked(plain, width)
                                                              : fastlanes::bitpack_encode(plain, width, std::nullopt, ctx));
  return ZigZagArray::try_new(std::move(packed));
}

}  // namespace samples_detail

inline std::vector<conformance::Sample> conformance_samples() {
  using samples_detail::over_packed;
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
      {"i16 bit-packed with patches and nulls",
       [](ExecutionCtx& ctx) {
         std::vector<int16_t> values;
         for (int i = 0; i < 2100; ++i) values.push_back(static_cast<int16_t>((i * 7) % 41 - 20));
         values[3] = INT16_MIN;
         values[1500] = INT16_MAX;
         values[2099] = -21;
         return over_packed<int16_t>(values, test::every_third_null(values.size()), 6, ctx);
       }},
      {"i64 bit-packed sliced inside a block",
       [](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
         std::vector<int64_t> values;
         for (int64_t i = 0; i < 2100; ++i) values.push_back((i * 13) % 200 - 100);
         values[1030] = INT64_MIN;
         values[1300] = INT64_MAX;
         TN_ASSIGN_OR_RETURN(ArrayRef array, over_packed<int64_t>(values, Validity::non_nullable(), 8, ctx));
         const ArrayRef& packed = ZigZagArray::from_array(array)->encoded();
         TN_ASSIGN_OR_RETURN(ArrayRef sliced,
                             fastlanes::bitpacked_slice(*fastlanes::BitPackedArray::from_array(packed), 1020, 1400, ctx));
         return ZigZagArray::try_new(std::move(sliced));
       }},
      {"every i8 bit-packed at the full width",
       [](ExecutionCtx& ctx) {
         std::vector<int8_t> values;
         for (int i = 0; i < 1100; ++i) values.push_back(static_cast<int8_t>(i % 256 - 128));
         return over_packed<int8_t>(values, Validity::non_nullable(), 8, ctx);
       }},
      {"i32 bit-packed at width 0 with patches",
       [](ExecutionCtx& ctx) {
         std::vector<int32_t> values(40, 0);
         values[0] = -1;
         values[17] = INT32_MIN;
         values[39] = 5;
         return over_packed<int32_t>(values, Validity::non_nullable(), 0, ctx);
       }},
  };
}

}  // namespace tarnel::zigzag
