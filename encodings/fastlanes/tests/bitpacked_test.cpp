// Bit-packing: the width histogram and choice, the encoder with its
// exceptions, and every way of reading the packed rows back (decoding, single
// values, slices with and without patches) against the original values.
#include <gtest/gtest.h>

#include <limits>

#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/utils/debug.hpp>
#include <tarnel/utils/hasher.hpp>

#include "bitpacked_cases.hpp"
#include "fastlanes_test_env.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

// A histogram has one bucket per width from 0 to the type's bits, hence 17 for u16. A null counts
// as width 0 whatever its slot holds; counted by its slot, the null over 1000 would raise h[10] to
// 2.
TEST(BitPackedHistogram, CountsSignificantBitsWithNullsAtZero) {
  ExecutionCtx ctx(session());
  const auto h = *bit_width_histogram(nullable<uint16_t>({0, 1, 3, std::nullopt, 1000, 65535}, 1000), ctx);
  ASSERT_EQ(h.size(), 17U);
  EXPECT_EQ(h[0], 2U);  // the 0 and the null over 1000
  EXPECT_EQ(h[1], 1U);
  EXPECT_EQ(h[2], 1U);
  // 1000 lies between 512 and 1023 and so needs 10 bits.
  EXPECT_EQ(h[10], 1U);
  EXPECT_EQ(h[16], 1U);
  // A negative value needs every bit.
  EXPECT_EQ((*bit_width_histogram(prim<int8_t>({-1, 5}), ctx))[8], 1U);
}

// The chosen width weighs packed bits against exceptions: 1000 values of 3 bits and 2 of 32 bits
// give width 3, with the two wide ones left as exceptions. An answer equal to the type's width
// means packing saves nothing.
TEST(BitPackedHistogram, ChoosesTheCheapestWidth) {
  const struct {
    const char* name;
    PType ptype;
    std::vector<uint64_t> histogram;
    uint8_t expected;
  } cases[] = {
      {"all full width: packing does not pay", PType::U8, {0, 0, 0, 0, 0, 0, 0, 0, 10}, 8},
      {"a few wide outliers become exceptions", PType::U32,
       {0, 0, 0, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 3},
      {"ties keep the smaller width", PType::U8, {8, 8, 0, 0, 0, 0, 0, 0, 0}, 1},
      {"empty", PType::U8, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*choose_bit_width(c.ptype, c.histogram), c.expected);
  }
  // The limit is on the number of buckets, not on the type: 255 entries are accepted even for u8,
  // which has only nine widths, and 256 are refused.
  EXPECT_FALSE(choose_bit_width(PType::U8, std::vector<uint64_t>(256, 1)).ok());
  EXPECT_TRUE(choose_bit_width(PType::U8, std::vector<uint64_t>(255, 1)).ok());
}

// Width 3 holds 0 to 7, so the 7 at row 1024 stays packed while 9, 8 and 65535 become patches. The
// rows lie on both sides of a chunk border, where an index assigned to the wrong chunk would show.
TEST(BitPackedEncode, ExceptionsBecomePatchesWithChunkOffsets) {
  ExecutionCtx ctx(session());
  std::vector<uint16_t> values(2050, 0);
  values[5] = 9;
  values[1023] = 8;
  values[1024] = 7;
  values[2049] = 65535;
  const ArrayRef packed = *bitpack_encode(prim<uint16_t>(values), 3, std::nullopt, ctx);
  const std::optional<Patches> patches = BitPackedArray::from_array(packed)->patches();
  ASSERT_TRUE(patches.has_value());
  EXPECT_EQ(patches->indices_ptype(), PType::U16);
  EXPECT_EQ(rows_of(patches->indices()), (Rows{5, 1023, 2049}));
  EXPECT_EQ(rows_of(patches->values()), (Rows{9, 8, 65535}));
  // One entry per chunk of 1024 rows gives the number of patches before it: chunk 0 starts at
  // patch 0, chunk 1 has none and starts at 2, and chunk 2 starts at 2 and holds the patch of row
  // 2049.
  EXPECT_EQ(rows_of(*patches->chunk_offsets()), (Rows{0, 2, 2}));
  EXPECT_EQ(decoded_rows(packed), rows_of(prim<uint16_t>(values).array()));
}

// The length itself must be below the largest value of the index type: 254 still takes u8, while
// 255 already takes u16 although its last row, 254, would fit in a u8.
TEST(BitPackedEncode, PatchIndexTypeFollowsTheLength) {
  ExecutionCtx ctx(session());
  const struct {
    size_t len;
    PType expected;
  } cases[] = {{254, PType::U8}, {255, PType::U16}, {65534, PType::U16}, {65535, PType::U32}};
  for (const auto& c : cases) {
    std::vector<uint32_t> values(c.len, 1);
    // One value too wide for a single bit guarantees that patches exist, so the optional below can
    // be dereferenced.
    values.back() = 1000;
    const ArrayRef packed = *bitpack_encode(prim<uint32_t>(values), 1, std::nullopt, ctx);
    EXPECT_EQ(BitPackedArray::from_array(packed)->patches()->indices_ptype(), c.expected) << c.len;
  }
}

// The checked encoder needs an integer type, no negative values, and a width strictly below the
// type's own; each rule is broken alone here.
TEST(BitPackedEncode, RefusesWhatItCannotPack) {
  ExecutionCtx ctx(session());
  const TarnelResult<ArrayRef> negative = bitpack_encode(prim<int32_t>({3, -1}), 4, std::nullopt, ctx);
  EXPECT_TRUE(has(error_text(negative), "cannot bitpack_encode array containing negative integers"));
  EXPECT_TRUE(has(error_text(bitpack_encode(prim<uint8_t>({1}), 8, std::nullopt, ctx)),
                  "Cannot pack - specified bit width 8 >= 8"));
  EXPECT_FALSE(bitpack_encode(prim<float>({1.0F}), 3, std::nullopt, ctx).ok());
}

// The null slots hold 1000, which does not fit 2 bits. They must not become patches, as the value
// under a null is never read as a row, and storing it would only cost space.
TEST(BitPackedEncode, NullsAreNeverExceptions) {
  ExecutionCtx ctx(session());
  const PrimitiveArray values = nullable<uint16_t>({1, std::nullopt, 2, std::nullopt}, 1000);
  const ArrayRef packed = *bitpack_encode(values, 2, std::nullopt, ctx);
  EXPECT_FALSE(BitPackedArray::from_array(packed)->patches().has_value());
  EXPECT_EQ(decoded_rows(packed), (Rows{1, std::nullopt, 2, std::nullopt}));
  EXPECT_EQ(rows_of(packed), (Rows{1, std::nullopt, 2, std::nullopt}));
}

// Random values with a few outliers per width: decoding, single values and
// slices at the edges of blocks all give the original rows.
template <class T>
void check_round_trips(std::mt19937_64& rng) {
  ExecutionCtx ctx(session());
  constexpr unsigned kBits = sizeof(T) * 8;
  // The largest width tried is one below the type's bits, because the checked encoder refuses the
  // full width.
  for (unsigned width : {0U, 1U, kBits / 2, kBits - 1}) {
    // Offsets and lengths are picked to meet at block borders: 1023 + 1 ends exactly on the first
    // border, 1023 + 1025 on the second, and length 0 must give an empty array and no error.
    for (uint64_t offset : {0, 1, 1023}) {
      for (uint64_t len : {0, 1, 1024, 1025, 3000}) {
        SCOPED_TRACE(testing::Message() << "bits " << kBits << " width " << width << " offset " << offset << " len "
                                        << len);
        // Seven rows follow the slice, so its end is never the end of the array and a read that
        // runs over would find other values. They also keep the input non-empty when offset and
        // length are both 0.
        const uint64_t total = offset + len + 7;
        std::vector<T> values(total);
        std::vector<std::optional<T>> with_nulls(total);
        // At width 0 the limit of 1 makes each ordinary value 0. The shift stays defined because
        // the width is at most 63.
        const uint64_t limit = width == 0 ? 1 : (uint64_t{1} << width);
        for (uint64_t i = 0; i < total; ++i) {
          uint64_t v = rng() % limit;
          // About one value in fifty is drawn from the type's range and may need a patch. Adding 1
          // lets narrow types reach their maximum (u8 draws modulo 256); for u64 it would wrap the
          // divisor to 0.
          if (rng() % 50 == 0) v = rng() % (uint64_t{std::numeric_limits<T>::max()} + (kBits == 64 ? 0 : 1));
          values[i] = static_cast<T>(v);
          with_nulls[i] = rng() % 7 == 0 ? std::nullopt : std::optional<T>(values[i]);
        }
        // The second input holds 100 in its null slots, a value too wide for the small widths, so
        // packing nullable data at many shapes also meets slots that must not become patches.
        for (const PrimitiveArray& input : {prim<T>(values), nullable<T>(with_nulls, T{100})}) {
          const ArrayRef packed = *bitpack_encode(input, static_cast<uint8_t>(width), std::nullopt, ctx);
          // The expectation is read from the unpacked input, not through the code under test, and
          // is then cut to the same range as the slice.
          const Rows all = rows_of(input.array());
          const Rows expected(all.begin() + static_cast<ptrdiff_t>(offset),
                              all.begin() + static_cast<ptrdiff_t>(offset + len));
          const BitPackedArray view = *BitPackedArray::from_array(packed);
          const ArrayRef sliced = *bitpacked_slice(view, offset, offset + len, ctx);
          // Slicing must stay in the encoding and not fall back to decoded values, even for an
          // empty range.
          ASSERT_TRUE(sliced.is<BitPacked>());
          EXPECT_EQ(decoded_rows(sliced), expected);
          EXPECT_EQ(rows_of(sliced), expected);
          // The lazy slice reaches the same rows through the encoding's rules or kernels.
          EXPECT_EQ(decoded_rows(*packed.slice(offset, offset + len)), expected);
        }
      }
    }
  }
}

TEST(BitPackedEncode, RoundTripsEveryTypeAtBlockEdges) {
  // One generator runs through all types, so a failing case reproduces only when the types before
  // it have run in the same order.
  std::mt19937_64 rng(32);
  check_round_trips<uint8_t>(rng);
  check_round_trips<uint16_t>(rng);
  check_round_trips<uint32_t>(rng);
  check_round_trips<uint64_t>(rng);
}

// Past a few MiB the decode writes its blocks around the caches: the rows
// come out the same, blocks on cache lines or not (an offset moves them off).
TEST(BitPackedEncode, ColumnsLargerThanTheCachesDecodeAlike) {
  ExecutionCtx ctx(session());
  // 1050076 rows of 8 bytes come to a little over 8 MiB. The extra 1500 rows make one more whole
  // block and a last one with 476 rows, so the column does not end on a block border.
  constexpr uint64_t kRows = (uint64_t{1} << 20) + 1500;
  for (const unsigned width : {5U, 63U}) {
    // A first row of 1 shifts each block by one value against the output buffer, which is how the
    // unaligned writes are reached.
    for (const uint64_t start : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " first row " << start);
      const cases::Column<uint64_t> column = cases::packed_column<uint64_t>(
          width, kRows, start, kRows - start, width, 1000, PType::U32, cases::ValidityForm::NonNullable);
      const PrimitiveArray decoded = *unpack_to_primitive(*BitPackedArray::from_array(column.array), ctx);
      const std::span<const uint64_t> got = decoded.as_slice<uint64_t>();
      ASSERT_EQ(got.size(), column.values.size());
      // The fatal form stops at the first wrong row; a bad block would otherwise report up to a
      // million lines.
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], column.values[i]) << "row " << i;
    }
  }
}

// Non-negative signed values use the same widths as unsigned ones: 0, 5 and 7 fit in 3 bits, and
// 2^40 must survive as a patch of the signed type.
TEST(BitPackedEncode, SignedValuesPackAsTheirBits) {
  ExecutionCtx ctx(session());
  const ArrayRef packed = *bitpack_encode(prim<int64_t>({0, 5, 1LL << 40, 7}), 3, std::nullopt, ctx);
  EXPECT_EQ(decoded_rows(packed), (Rows{0, 5, 1LL << 40, 7}));
  EXPECT_EQ(rows_of(packed), (Rows{0, 5, 1LL << 40, 7}));
}

// A full-width signed value read alone keeps its bits: no range check can stop.
TEST(BitPackedArray, SingleValuesOfFullWidthSignedTypesReinterpretBits) {
  // Only the unchecked encoder takes this input, since the checked one refuses both negative
  // values and width 8 for an 8-bit type. At full width the bits are stored whole: -1 is 0xFF and
  // -128 is 0x80.
  const ArrayRef packed = *bitpack_encode_unchecked(prim<int8_t>({-1, -128, 127, 0}), 8);
  EXPECT_EQ(rows_of(packed), (Rows{-1, -128, 127, 0}));
  EXPECT_EQ(decoded_rows(packed), (Rows{-1, -128, 127, 0}));
}

TEST(BitPackedArray, CastOfNullabilityKeepsThePackedBlocks) {
  ExecutionCtx ctx(session());
  // Width 2 holds up to 3, so there are no patches here; casts of patched arrays have their own
  // test below.
  const ArrayRef packed = *bitpack_encode(prim<uint32_t>({1, 2, 3}), 2, std::nullopt, ctx);
  const ArrayRef cast = *packed.cast(DType::primitive(PType::U32, Nullability::Nullable));
  // Widening the nullability changes only the type and validity, so optimizing alone must answer
  // it without an execution context and without unpacking.
  const ArrayRef optimized = *cast.optimized(&session());
  EXPECT_TRUE(optimized.is<BitPacked>());
  EXPECT_TRUE(optimized.dtype().is_nullable());
  EXPECT_EQ(decoded_rows(optimized), (Rows{1, 2, 3}));
  // Nullable to non-nullable: the validity must be read, on execution.
  const ArrayRef with_nulls = *bitpack_encode(nullable<uint32_t>({1, std::nullopt}), 2, std::nullopt, ctx);
  ExecutionCtx exec(session());
  // The cast itself is built without error, as the dereference shows; the null is found only when
  // the cast is executed.
  EXPECT_FALSE(Canonical::execute(*with_nulls.cast(DType::primitive(PType::U32, Nullability::NonNullable)), exec).ok());
  // A nullable type without any null may drop its nullability, so the outcome depends on the
  // validity found and not on the declared type.
  const ArrayRef all_valid = *bitpack_encode(nullable<uint32_t>({1, 2}), 2, std::nullopt, ctx);
  EXPECT_EQ(decoded_rows(*all_valid.cast(DType::primitive(PType::U32, Nullability::NonNullable))), (Rows{1, 2}));
}

// The patch values share the array's type, so they take its new nullability
// too: otherwise the cast result is refused when written. The parent rule
// answers where the validity need not be read; the execution kernel where a
// validity array must be read to drop it.
TEST(BitPackedArray, CastOfNullabilityWithPatchesWritesAndReadsBack) {
  ExecutionCtx ctx(session());
  // 300 and 70000 do not fit 2 bits and become patches; 1, 2 and 3 stay packed.
  const std::vector<uint32_t> values{1, 2, 300, 3, 70000};
  const struct {
    std::string name;
    ArrayRef packed;
    Nullability target;
  } cases[] = {
      {"to nullable", *bitpack_encode(prim<uint32_t>(values), 2, std::nullopt, ctx), Nullability::Nullable},
      {"to non-nullable", *bitpack_encode(prim<uint32_t>(values, Nullability::Nullable), 2, std::nullopt, ctx),
       Nullability::NonNullable},
      {"to non-nullable from a validity array",
       *bitpack_encode(test::primitive<uint32_t>(values, test::validity_of({true, true, true, true, true})), 2,
                       std::nullopt, ctx),
       Nullability::NonNullable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without patches a case would pass and prove nothing about their type.
    ASSERT_TRUE(BitPackedArray::from_array(c.packed)->patches().has_value());
    ArrayRef cast = *(*c.packed.cast(DType::primitive(PType::U32, c.target))).optimized(&session());
    // When the rules could not settle the cast it is still a cast node, and execution has to
    // resolve it. Either way the result must remain bit-packed, otherwise there would be no
    // patches left to inspect.
    if (!cast.is<BitPacked>()) cast = *std::move(cast).execute(ctx);
    ASSERT_TRUE(cast.is<BitPacked>()) << cast.encoding_id();
    // Patch values carry a type of their own; if it kept the old nullability, it would disagree
    // with the array's type.
    EXPECT_EQ(BitPackedArray::from_array(cast)->patches()->dtype(), cast.dtype());
    const std::optional<ArrayRef> back = test::round_trip(cast, session());
    // This check is fatal because the optional is dereferenced right after it.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->dtype(), cast.dtype());
    EXPECT_EQ(decoded_rows(*back), (Rows{1, 2, 300, 3, 70000}));
  }
}

// Nulls cannot be cast away, whichever road the cast takes.
TEST(BitPackedArray, CastOfNullsWithPatchesToNonNullableFails) {
  // Two roads are tried: executing the cast directly, and optimizing it before execution. The
  // optimizer must not fail itself nor drop the validity without reading it, so the error has to
  // come from the execution.
  ExecutionCtx ctx(session());
  const ArrayRef packed = *bitpack_encode(nullable<uint32_t>({1, std::nullopt, 300, 3, 70000}), 2, std::nullopt, ctx);
  ASSERT_TRUE(BitPackedArray::from_array(packed)->patches().has_value());
  const ArrayRef cast = *packed.cast(DType::primitive(PType::U32, Nullability::NonNullable));
  EXPECT_FALSE(Canonical::execute(cast, ctx).ok());
  EXPECT_FALSE(std::move(*cast.optimized(&session())).execute(ctx).ok());
}

// Both encoders carry the input's statistics over to the packed array.
TEST(BitPackedEncode, EncodersKeepTheInputsStatistics) {
  ExecutionCtx ctx(session());
  const PrimitiveArray input = prim<uint32_t>({4, 1, 3});
  // Computing the maximum first stores it with the input; otherwise there would be nothing for the
  // encoders to carry over.
  ASSERT_TRUE(input.array().statistics().compute_stat(Stat::Max, ctx).ok());
  // At width 2 the value 4 is a patch and the packed slots alone reach at most 3; at width 3 it is
  // packed. The maximum must be 4 in both cases.
  for (const ArrayRef& packed : {*bitpack_encode(input, 2, std::nullopt, ctx), *bitpack_encode_unchecked(input, 3)}) {
    const auto max = packed.statistics().get(Stat::Max);
    ASSERT_TRUE(max.has_value());
    EXPECT_EQ(max->value, Scalar::primitive(uint32_t{4}, Nullability::NonNullable));
  }
}

// Taken apart and built again from its parts, an array holds the same
// rows, validity and patches over the same packed buffer.
TEST(BitPackedArray, PartsBuildTheSameArrayAgain) {
  ExecutionCtx ctx(session());
  std::vector<std::optional<uint32_t>> rows(3000);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Every seventh row is null, multiples of 89 hold 2^20 and the rest at most 12. Width 4
    // therefore leaves just the outliers as patches, spread over all three blocks.
    if (i % 7 != 0) rows[i] = static_cast<uint32_t>(i % 89 == 0 ? 1U << 20 : i % 13);
  }
  const ArrayRef encoded = *bitpack_encode(nullable<uint32_t>(rows), 4, std::nullopt, ctx);
  // The cut starts inside the first block, so this array has a non-zero offset and patches that
  // were sliced too.
  const ArrayRef sliced = *bitpacked_slice(*BitPackedArray::from_array(encoded), 1000, 2900, ctx);
  for (const ArrayRef& array : {encoded, sliced, *bitpack_encode_unchecked(prim<uint32_t>({1, 2}), 2)}) {
    const BitPackedArray view = *BitPackedArray::from_array(array);
    // The address is noted before the array is taken apart, to prove below that the bytes are
    // handed over and not copied.
    const uint8_t* bytes = view.packed_bytes().data();
    // Taking the parts consumes the array, so a copy is given up and the view stays usable for the
    // comparisons.
    BitPackedArrayParts parts = BitPackedArray(view).into_parts();
    EXPECT_EQ(parts.len, array.len());
    EXPECT_EQ(parts.bit_width, view.bit_width());
    EXPECT_EQ(parts.offset, view.offset());
    EXPECT_EQ(parts.patches.has_value(), view.patches().has_value());
    EXPECT_EQ(parts.validity.kind(), view.validity()->kind());
    // Order matters for a maintainer adding checks: the packed buffer is moved out of the parts
    // here and must not be read from them afterwards, while the other fields are still intact.
    const ArrayRef again = *BitPackedArray::try_new(std::move(parts.packed), view.ptype(), parts.validity, parts.patches,
                                                    parts.bit_width, parts.len, parts.offset);
    // An equal address means that neither taking apart nor building copied the packed data,
    // including for the slice.
    EXPECT_EQ(BitPackedArray::from_array(again)->packed_bytes().data(), bytes);
    EXPECT_EQ(again.dtype(), array.dtype());
    EXPECT_EQ(decoded_rows(again), decoded_rows(array));
  }
}

// Equality and hashing read every field of the record: the packed bytes by
// content or by storage as asked, and the patches' position in their first chunk.
TEST(BitPackedArray, EqualityAndHashFollowEveryField) {
  ExecutionCtx ctx(session());
  std::vector<uint16_t> values(2050, 0);
  values[5] = 9;
  values[2049] = 65535;
  const BitPackedArray encoded = *BitPackedArray::from_array(*bitpack_encode(prim<uint16_t>(values), 3, std::nullopt, ctx));
  const Patches patches = *encoded.patches();
  const ByteBuffer& bytes = *encoded.packed().as_host();
  // The copy has the same content and alignment but its own storage, so only a comparison by
  // storage can tell the two apart.
  const BufferHandle copy(BufferMut<uint8_t>::copy_from_aligned(bytes, bytes.alignment()).freeze());
  // Builds arrays that differ in nothing but the packed handle and the position within the first
  // chunk. Each comparison below then depends on one field alone.
  const auto with = [&](const BufferHandle& packed, std::optional<uint64_t> within) {
    const Patches moved = Patches::from_parts_unchecked(patches.array_len(), patches.offset(), patches.indices(),
                                                        patches.values(), patches.chunk_offsets(), within);
    return *BitPackedArray::try_new(packed, PType::U16, Validity::non_nullable(), moved, 3, 2050, 0);
  };
  const auto hash = [](const ArrayRef& array, EqPrecision precision) {
    // A fresh hasher per call keeps earlier input out of the result, so two hashes can be compared
    // directly.
    Hasher h;
    array.array_hash(h, precision);
    return h.finish();
  };
  const ArrayRef base = with(encoded.packed(), 0);
  const ArrayRef same_bytes = with(copy, 0);
  const ArrayRef other_chunk_start = with(encoded.packed(), 1);
  EXPECT_TRUE(base.array_eq(same_bytes, EqPrecision::Value));
  // Arrays that compare equal under a precision must also hash equal under it; hashing the address
  // here would separate the copy from the original.
  EXPECT_EQ(hash(base, EqPrecision::Value), hash(same_bytes, EqPrecision::Value));
  EXPECT_FALSE(base.array_eq(same_bytes, EqPrecision::Identity));
  // Two separately built records are still identical when they share their buffers, so identity
  // concerns the storage and not the record object.
  EXPECT_TRUE(base.array_eq(with(encoded.packed(), 0), EqPrecision::Identity));
  // The bytes and the patch lists are the same here; the position within the chunk alone must make
  // the arrays differ.
  EXPECT_FALSE(base.array_eq(other_chunk_start, EqPrecision::Value));
  EXPECT_NE(hash(base, EqPrecision::Value), hash(other_chunk_start, EqPrecision::Value));
}


// The record prints its packed bytes in their buffer handle and its patches'
// position as an optional, the forms every other record uses.
TEST(BitPackedArray, DebugFormShowsTheBufferHandleAndTheOptionalPatches) {
  ExecutionCtx ctx(session());
  // Row 2 does not fit one bit: it becomes the only patch.
  const BitPackedArray encoded =
      *BitPackedArray::from_array(*bitpack_encode(prim<uint16_t>({0, 0, 9, 0}), 1, std::nullopt, ctx));
  const Patches patches = *encoded.patches();
  // The position 3 is set by hand so that it cannot be confused with a default of 0 in the printed
  // text.
  const Patches within = Patches::from_parts_unchecked(patches.array_len(), patches.offset(), patches.indices(),
                                                       patches.values(), patches.chunk_offsets(), 3);
  // One block of one-bit values: 128 zero bytes.
  const BufferHandle zeros(BufferMut<uint8_t>::zeroed_aligned(128, Alignment(16)).freeze());
  // The listing stops after sixteen elements and ends with dots, while the length still states all
  // 128.
  const std::string packed =
      "packed: BufferHandle(Host(Buffer<u8> { length: 128, alignment: Alignment(16), as_slice: [0, 0, 0, 0, 0, "
      "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ...] }))";
  const struct {
    const char* name;
    std::optional<Patches> patches;
    std::string inner;
  } cases[] = {
      {"no patches", std::nullopt, "BitPackedData { offset: 0, bit_width: 1, " + packed + ", patches_data: None }"},
      {"patches", within,
       "BitPackedData { offset: 0, bit_width: 1, " + packed +
           ", patches_data: Some(PatchesData { offset: 0, offset_within_chunk: Some(3) }) }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = *BitPackedArray::try_new(zeros, PType::U16, Validity::non_nullable(), c.patches, 1, 4, 0);
    // The whole text is compared, so the names, the order and the spacing of the fields are all
    // fixed by this test.
    EXPECT_EQ(to_debug_string(array),
              "Array { encoding: Id(\"fastlanes.bitpacked\"), dtype: Primitive(U16, NonNullable), len: 4, data: "
              "ArrayData { encoding: Id(\"fastlanes.bitpacked\"), inner: " +
                  c.inner + " } }");
  }
}

}  // namespace
}  // namespace tarnel::fastlanes
