#pragma once
// The FastLanes family's samples for the conformance suite and the
// program's mutation test: bit-packed columns with patches, nulls, an
// offset and width 0; frame of reference over bit-packing and over plain
// values; run-length columns of integers and floats; a delta column.

#include <optional>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/delta.hpp"
#include "tarnel/fastlanes/for.hpp"
#include "tarnel/fastlanes/rle.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::fastlanes {

namespace samples_detail {

template <NativePType T, class F>
std::vector<T> generate(size_t n, F&& f) {
  std::vector<T> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(f(i));
  return out;
}

}  // namespace samples_detail

inline std::vector<conformance::Sample> conformance_samples() {
  using namespace samples_detail;
  using test::every_third_null;
  return {
      {"bitpacked u32 with patches",
       [](ExecutionCtx& ctx) {
         return bitpack_encode(test::primitive<uint32_t>(generate<uint32_t>(40, [](size_t i) { return i % 9 == 4 ? 70000 + i : i % 11; })),
                               4, std::nullopt, ctx);
       }},
      {"bitpacked i64 nullable sliced across blocks",
       [](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
         const std::vector<int64_t> v = generate<int64_t>(1100, [](size_t i) { return (i * 37) % 500; });
         TN_ASSIGN_OR_RETURN(ArrayRef packed, bitpack_encode(test::primitive<int64_t>(v, every_third_null(v.size())), 7, std::nullopt, ctx));
         return bitpacked_slice(*BitPackedArray::from_array(packed), 1010, 1050, ctx);
       }},
      {"bitpacked u8 width 0",
       [](ExecutionCtx&) { return bitpack_encode_unchecked(test::primitive<uint8_t>(std::vector<uint8_t>(20, 0)), 0); }},
      {"for i32 over bitpacked",
       [](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
         TN_ASSIGN_OR_RETURN(ArrayRef encoded,
                             for_compress(test::primitive<int32_t>(generate<int32_t>(30, [](size_t i) { return -500 + int(i % 13) * 3; })), ctx));
         const FoRArray view = *FoRArray::from_array(encoded);
         TN_ASSIGN_OR_RETURN(PrimitiveArray distances, to_primitive(view.encoded(), ctx));
         TN_ASSIGN_OR_RETURN(ArrayRef packed, bitpack_encode(distances, 6, std::nullopt, ctx));
         return FoRArray::try_new(std::move(packed), view.reference());
       }},
      {"for u16 nullable",
       [](ExecutionCtx& ctx) {
         return for_compress(test::primitive<uint16_t>(generate<uint16_t>(25, [](size_t i) { return 60000 + i * 7; }), every_third_null(25)), ctx);
       }},
      {"rle i16 runs with nulls",
       [](ExecutionCtx& ctx) {
         return rle_compress(test::primitive<int16_t>(generate<int16_t>(45, [](size_t i) { return int(i / 6) - 3; }), every_third_null(45)), ctx);
       }},
      {"rle f64 runs",
       [](ExecutionCtx& ctx) {
         return rle_compress(test::primitive<double>(generate<double>(30, [](size_t i) { return i < 10 ? 1.5 : (i < 12 ? -0.0 : 2.25); })), ctx);
       }},
      {"delta u16 with an offset",
       [](ExecutionCtx&) {
         return DeltaArray::try_new(test::primitive<uint16_t>(generate<uint16_t>(64, [](size_t l) { return l * 100; })).into_array(),
                                    test::primitive<uint16_t>(generate<uint16_t>(1024, [](size_t t) { return t % 5; })).into_array(),
                                    1000, 24);
       }},
  };
}

}  // namespace tarnel::fastlanes
