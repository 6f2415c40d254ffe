/*
 * Builds a list of named samples, each holding a function that encodes its array when called with
 * an execution context, so making the list encodes nothing. Rows are computed from their index, or
 * from a generator with a fixed seed, and come out the same on each call. Some samples go through
 * the compressors, which pick the patches, references or runs from the data. Others assemble the
 * array from hand-picked parts with the unchecked packer or try_new, and there the sample itself
 * must keep values, width and lengths consistent. A sample may also carry scalars, here the
 * hand-picked reference it was built with.
 */
#pragma once
// The FastLanes family's samples for the conformance suite and the
// program's mutation test: bit-packed columns with patches, nulls, an
// offset and width 0; frame of reference over bit-packing and over plain
// values; run-length columns of integers and floats; a delta column. Then
// what a valid file may hold that our writer never makes: the widest and
// narrowest widths, patches at the first and last row and in every block,
// slices that start and end inside a block, all-null and empty columns,
// references that are not the minimum and wrap past the type's end or sit
// at its extremes, and runs of one row and of the whole column.

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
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

// Calls f once per row in ascending order, which a stateful f such as a random generator relies on
// to give the same column each time. The result is cast to T, so f may compute in a wider type and
// an unsigned T keeps the low bits.
template <NativePType T, class F>
std::vector<T> generate(size_t n, F&& f) {
  std::vector<T> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(f(i));
  return out;
}

// A frame of reference over `distances` packed at `width` (which they fit), with a chosen reference.
template <NativePType T>
TarnelResult<ArrayRef> for_over_packed(std::vector<T> distances, uint8_t width, T reference, Validity validity) {
  // The packer is given no chance to make patches, so a distance must be below 2^width: at width 5
  // the largest is 31. Nulls live in the packed child's validity, while the reference itself is
  // never null.
  TN_ASSIGN_OR_RETURN(ArrayRef packed, bitpack_encode_unchecked(test::primitive<T>(distances, std::move(validity)), width));
  return FoRArray::try_new(std::move(packed), Scalar::primitive<T>(reference, Nullability::NonNullable));
}

// Small values with wide ones at the first and last row and once in every 1,024-row block.
inline std::vector<uint32_t> patched_in_every_block(size_t n) {
  // For n = 1040 the wide rows are 0, 10, 1034 and 1039; the others are at most 6 and fit in 3
  // bits. Subtracting i makes each wide value different, so a patch applied to the wrong row
  // changes the result.
  return generate<uint32_t>(n, [n](size_t i) -> uint64_t {
    if (i == 0 || i + 1 == n || i % 1024 == 10) return 0xfffffff0u - i;
    return i % 7;
  });
}

}  // namespace samples_detail

inline std::vector<conformance::Sample> conformance_samples() {
  using namespace samples_detail;
  using test::every_third_null;
  return {
      {"bitpacked u32 with patches",
       [](ExecutionCtx& ctx) {
         // Rows 4, 13, 22 and 31 hold 70004 to 70031 and become patches; the rest are at most 10
         // and fit in 4 bits.
         return bitpack_encode(test::primitive<uint32_t>(generate<uint32_t>(40, [](size_t i) { return i % 9 == 4 ? 70000 + i : i % 11; })),
                               4, std::nullopt, ctx);
       }},
      {"bitpacked i64 nullable sliced across blocks",
       [](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
         // Values reach 499 while width 7 holds at most 127, so patches are the common case here
         // rather than the exception.
         const std::vector<int64_t> v = generate<int64_t>(1100, [](size_t i) { return (i * 37) % 500; });
         TN_ASSIGN_OR_RETURN(ArrayRef packed, bitpack_encode(test::primitive<int64_t>(v, every_third_null(v.size())), 7, std::nullopt, ctx));
         // Keeps 40 rows: 14 from the end of the first 1,024-row block and 26 from the start of
         // the second.
         return bitpacked_slice(*BitPackedArray::from_array(packed), 1010, 1050, ctx);
       }},
      {"bitpacked u8 width 0",
       [](ExecutionCtx&) { return bitpack_encode_unchecked(test::primitive<uint8_t>(std::vector<uint8_t>(20, 0)), 0); }},
      {"for i32 over bitpacked",
       [](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
         // The int cast keeps the arithmetic signed. Values run from -500 to -464, so distances
         // from the minimum are 0 to 36 and fit in the 6 bits used below without patches.
         TN_ASSIGN_OR_RETURN(ArrayRef encoded,
                             for_compress(test::primitive<int32_t>(generate<int32_t>(30, [](size_t i) { return -500 + int(i % 13) * 3; })), ctx));
         const FoRArray view = *FoRArray::from_array(encoded);
         // The distances are decoded, packed and put back under the reference they were taken
         // from; any other reference would shift every row.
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
         // Seven runs of six rows, -3 to 3, then a last run of three rows holding 4, with nulls
         // falling inside the runs.
         return rle_compress(test::primitive<int16_t>(generate<int16_t>(45, [](size_t i) { return int(i / 6) - 3; }), every_third_null(45)), ctx);
       }},
      {"rle f64 runs",
       [](ExecutionCtx& ctx) {
         // The two rows of -0.0 compare equal to 0.0, so a lost sign shows up only when bits are
         // compared.
         return rle_compress(test::primitive<double>(generate<double>(30, [](size_t i) { return i < 10 ? 1.5 : (i < 12 ? -0.0 : 2.25); })), ctx);
       }},
      {"delta u16 with an offset",
       [](ExecutionCtx&) {
         // 64 bases are one per lane, as a 1,024-bit vector holds 64 u16 values, and the deltas
         // fill one whole block. Offset 1000 plus 24 rows ends exactly at the block's last row.
         return DeltaArray::try_new(test::primitive<uint16_t>(generate<uint16_t>(64, [](size_t l) { return l * 100; })).into_array(),
                                    test::primitive<uint16_t>(generate<uint16_t>(1024, [](size_t t) { return t % 5; })).into_array(),
                                    1000, 24);
       }},
      {"bitpacked u64 at the full width",
       [](ExecutionCtx&) {
         std::mt19937_64 rng(64);
         // Every fifth row sits close to the type's maximum, so the top bits are in use whatever
         // the generator returns.
         return bitpack_encode_unchecked(test::primitive<uint64_t>(generate<uint64_t>(40, [&](size_t i) {
                                           return i % 5 == 0 ? std::numeric_limits<uint64_t>::max() - i : rng();
                                         })),
                                         64);
       }},
      {"bitpacked u16 width 1 nullable",
       [](ExecutionCtx&) {
         return bitpack_encode_unchecked(
             test::primitive<uint16_t>(generate<uint16_t>(37, [](size_t i) { return i % 3 == 0; }), every_third_null(37)), 1);
       }},
      {"bitpacked u8 at the full width", [](ExecutionCtx&) {
         // Row 28 gives 3; at row 29 the subtraction goes below zero, wraps in size_t and is cast
         // to 250.
         return bitpack_encode_unchecked(test::primitive<uint8_t>(generate<uint8_t>(30, [](size_t i) { return 255 - i * 9; })), 8);
       }},
      {"bitpacked u32 patches at the ends and in every block",
       [](ExecutionCtx& ctx) { return bitpack_encode(test::primitive<uint32_t>(patched_in_every_block(1040)), 3, std::nullopt, ctx); }},
      {"bitpacked u32 patched nullable without nulls",
       [](ExecutionCtx& ctx) {
         // Nullable by type although no row is null; the patches are at rows 0, 10 and 39.
         return bitpack_encode(test::primitive<uint32_t>(patched_in_every_block(40), Validity::all_valid()), 3, std::nullopt, ctx);
       }},
      {"bitpacked u32 patched sliced inside blocks",
       [](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
         TN_ASSIGN_OR_RETURN(ArrayRef packed, bitpack_encode(test::primitive<uint32_t>(patched_in_every_block(1040)), 3, std::nullopt, ctx));
         // The cut drops the patches at rows 0 and 1039 and keeps those at 10 and 1034, which
         // become rows 5 and 1029 of the slice.
         return bitpacked_slice(*BitPackedArray::from_array(packed), 5, 1036, ctx);
       }},
      {"bitpacked i16 all null",
       [](ExecutionCtx&) {
         // Width 0 stores no bits per value, which works because the values under the nulls are
         // all zero.
         return bitpack_encode_unchecked(test::primitive<int16_t>(std::vector<int16_t>(25, 0), Validity::all_invalid()), 0);
       }},
      {"bitpacked u32 empty",
       [](ExecutionCtx&) { return bitpack_encode_unchecked(test::primitive<uint32_t>(std::vector<uint32_t>{}), 5); }},
      {"for u8 wrapping reference",
       [](ExecutionCtx&) {
         // Distances run from 0 to 30. With reference 240, distance 14 gives 254, while 21 passes
         // 255 and gives 5.
         return for_over_packed<uint8_t>(generate<uint8_t>(30, [](size_t i) { return (i * 7) % 31; }), 5, 240,
                                         Validity::non_nullable());
       },
       {Scalar::primitive<uint8_t>(240, Nullability::NonNullable)}},
      {"for i32 wrapping reference nullable",
       [](ExecutionCtx&) {
         // Distance 12 lands exactly on the maximum; distance 15 wraps to the minimum plus 2.
         return for_over_packed<int32_t>(generate<int32_t>(33, [](size_t i) { return int(i % 11) * 3; }), 5,
                                         std::numeric_limits<int32_t>::max() - 12, every_third_null(33));
       },
       {Scalar::primitive<int32_t>(std::numeric_limits<int32_t>::max() - 12, Nullability::NonNullable)}},
      {"for i64 reference at the type minimum",
       [](ExecutionCtx& ctx) {
         // The smallest row is the type's minimum itself, and the distances are 0, 1000, 2000 and
         // 3000.
         return for_compress(test::primitive<int64_t>(generate<int64_t>(28, [](size_t i) {
                               return std::numeric_limits<int64_t>::min() + int64_t(i % 4) * 1000;
                             })),
                             ctx);
       }},
      {"for u16 reference above the minimum",
       [](ExecutionCtx&) {
         // A reference inside the values: those below it wrap to large distances.
         return for_over_packed<uint16_t>(generate<uint16_t>(26, [](size_t i) { return i % 6 == 0 ? 65530 : i; }), 16,
                                          100, Validity::non_nullable());
       },
       {Scalar::primitive<uint16_t>(100, Nullability::NonNullable)}},
      {"rle i32 runs of one",
       [](ExecutionCtx& ctx) {
         return rle_compress(test::primitive<int32_t>(generate<int32_t>(40, [](size_t i) { return int(i) * 1000 - 20000; })), ctx);
       }},
      {"rle u8 one run over two blocks",
       [](ExecutionCtx& ctx) { return rle_compress(test::primitive<uint8_t>(std::vector<uint8_t>(1040, 200)), ctx); }},
      {"rle i64 extremes",
       [](ExecutionCtx& ctx) {
         // The step from the first run to the second is 2^64 - 1, too large for an int64_t
         // difference.
         return rle_compress(test::primitive<int64_t>(generate<int64_t>(30, [](size_t i) {
                               return i < 10 ? std::numeric_limits<int64_t>::min() : (i < 25 ? std::numeric_limits<int64_t>::max() : 0);
                             })),
                             ctx);
       }},
      {"rle f32 specials",
       [](ExecutionCtx& ctx) {
         // NaN is not equal to itself, so comparing with == would split its six rows into six
         // runs.
         const float values[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(), 0.0f};
         // 36 rows at six per value use indices 0 to 5; a longer column would read past the array.
         return rle_compress(test::primitive<float>(generate<float>(36, [&](size_t i) { return values[i / 6]; })), ctx);
       }},
      {"rle u16 all null",
       [](ExecutionCtx& ctx) { return rle_compress(test::primitive<uint16_t>(std::vector<uint16_t>(20, 3), Validity::all_invalid()), ctx); }},
      {"delta u32 wrapping",
       [](ExecutionCtx&) {
         // Bases near the top of the type; the deltas carry the rows past its end.
         return DeltaArray::try_new(test::primitive<uint32_t>(generate<uint32_t>(32, [](size_t l) { return 0xffffff00u + l; })).into_array(),
                                    test::primitive<uint32_t>(generate<uint32_t>(1024, [](size_t t) { return (t * 13) % 97; })).into_array(),
                                    0, 200);
       }},
  };
}

}  // namespace tarnel::fastlanes
