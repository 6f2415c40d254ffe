// Take and filter of bit-packed arrays, the frame-of-reference aggregate
// kernels, and the row fetch by byte ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/fns/is_sorted.hpp>
#include <tarnel/array/serde/row_fetch.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/testing/serialized_bytes.hpp>

#include "fastlanes_test_env.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

// u32 rows with nulls and outliers (patches), bit-packed at width 6.
struct Column {
  PrimitiveArray values;
  ArrayRef packed;
};

Column column(uint64_t n, bool outliers, bool nulls = true) {
  ExecutionCtx ctx(session());
  std::vector<std::optional<uint32_t>> v(n);
  std::vector<uint32_t> plain(n);
  for (uint64_t i = 0; i < n; ++i) {
    plain[i] = static_cast<uint32_t>(outliers && i % 97 == 0 ? 1000000 + i : i % 64);
    v[i] = i % 11 == 3 ? std::nullopt : std::optional<uint32_t>(plain[i]);
  }
  PrimitiveArray values = nulls ? nullable<uint32_t>(v) : prim<uint32_t>(plain);
  ArrayRef packed = *bitpack_encode(values, 6, std::nullopt, ctx);
  return {std::move(values), std::move(packed)};
}

Rows pick(const Rows& all, const std::vector<uint64_t>& rows) {
  Rows out;
  for (uint64_t r : rows) out.push_back(all[r]);
  return out;
}

TEST(BitPackedCompute, TakeReadsRowsFromTheirBlocks) {
  const Column c = column(3000, true);
  const Rows all = rows_of(c.values.array());
  const std::vector<uint64_t> rows = {0, 1023, 1024, 97, 2999, 3, 97, 1940};
  std::vector<uint32_t> codes(rows.begin(), rows.end());
  EXPECT_EQ(decoded_rows(*c.packed.take(prim<uint32_t>(codes).into_array())), pick(all, rows));
  // A null code gives a null row; a code past the end is an error, never a read.
  Rows with_null = pick(all, {5, 6});
  with_null.insert(with_null.begin() + 1, std::nullopt);
  EXPECT_EQ(decoded_rows(*c.packed.take(nullable<uint32_t>({5, std::nullopt, 6}).into_array())), with_null);
  ExecutionCtx ctx(session());
  EXPECT_FALSE(Canonical::execute(*c.packed.take(prim<uint32_t>({3000}).into_array()), ctx).ok());
  EXPECT_FALSE(Canonical::execute(*c.packed.take(prim<int32_t>({-1}).into_array()), ctx).ok());
  // Taken from a slice: the offset and the sliced patches line up.
  const ArrayRef sliced = *bitpacked_slice(*BitPackedArray::from_array(c.packed), 1000, 2500, ctx);
  const Rows sliced_all(all.begin() + 1000, all.begin() + 2500);
  EXPECT_EQ(decoded_rows(*sliced.take(prim<uint16_t>({0, 24, 940, 1499}).into_array())),
            pick(sliced_all, {0, 24, 940, 1499}));
}

TEST(BitPackedCompute, FilterKeepsTheMaskedRows) {
  const Column c = column(3000, true);
  const Rows all = rows_of(c.values.array());
  for (uint64_t every : {1000, 3}) {  // sparse (row reads) and dense (unpacking) masks
    std::vector<bool> keep(3000);
    std::vector<uint64_t> rows;
    for (uint64_t i = 0; i < 3000; ++i) {
      keep[i] = i % every == 1;
      if (keep[i]) rows.push_back(i);
    }
    const Mask mask = Mask::from_bit_buffer(BoolArray::from_array(bools(keep))->bit_buffer());
    EXPECT_EQ(decoded_rows(*c.packed.filter(mask)), pick(all, rows)) << every;
  }
}

TEST(FoRAggregates, ConstancyAndSortednessFromTheDistances) {
  ExecutionCtx ctx(session());
  const ArrayRef constant = *FoRArray::try_new(prim<uint8_t>({7, 7, 7}).into_array(),
                                               Scalar::primitive(uint8_t{3}, Nullability::NonNullable));
  EXPECT_TRUE(*is_constant(constant, ctx));
  const ArrayRef i8 = *FoRArray::try_new(prim<int8_t>({0, -128, -1}).into_array(),
                                         Scalar::primitive(int8_t{-128}, Nullability::NonNullable));
  EXPECT_EQ(rows_of(i8), (Rows{-128, 0, 127}));
  EXPECT_TRUE(*is_sorted(i8, ctx));
  // A reference that makes the sums wrap: the distances' order is not the values'.
  const ArrayRef wrapping = *FoRArray::try_new(prim<uint8_t>({0, 10, 200}).into_array(),
                                               Scalar::primitive(uint8_t{100}, Nullability::NonNullable));
  EXPECT_EQ(rows_of(wrapping), (Rows{100, 110, 44}));
  EXPECT_FALSE(*is_sorted(wrapping, ctx));
  const ArrayRef repeated = for_compress_values(prim<uint32_t>({1, 1}), Scalar::primitive(uint32_t{0}, Nullability::NonNullable), ctx)
                                .value()
                                .into_array();
  EXPECT_FALSE(*is_strict_sorted(*FoRArray::try_new(repeated, Scalar::primitive(uint32_t{1}, Nullability::NonNullable)), ctx));
}

TEST(BitPackedAggregates, Constancy) {
  ExecutionCtx ctx(session());
  const struct {
    const char* name;
    ArrayRef array;
    bool expected;
  } cases[] = {
      {"width 0", *bitpack_encode_unchecked(prim<uint16_t>(std::vector<uint16_t>(3000, 0)), 0), true},
      {"one value", *bitpack_encode(prim<uint16_t>(std::vector<uint16_t>(3000, 5)), 3, std::nullopt, ctx), true},
      {"one patch differs",
       *bitpack_encode(prim<uint16_t>([] {
                         std::vector<uint16_t> v(3000, 5);
                         v[2047] = 900;
                         return v;
                       }()),
                       3, std::nullopt, ctx),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(*is_constant(c.array, ctx), c.expected) << c.name;
}

// Rows cut out of a u16 column at width 3 (7 everywhere in `rows`, 3
// elsewhere, `odd` rows set to 2), so that only the examined slots decide.
ArrayRef sevens(uint64_t total, uint64_t start, uint64_t end, std::vector<uint64_t> odd = {}) {
  ExecutionCtx ctx(session());
  std::vector<uint16_t> v(total, 3);
  for (uint64_t i = start; i < end; ++i) v[i] = 7;
  for (uint64_t i : odd) v[i] = 2;
  const ArrayRef packed = *bitpack_encode(prim<uint16_t>(v), 3, std::nullopt, ctx);
  if (start == 0 && end == total) return packed;
  return *bitpacked_slice(*BitPackedArray::from_array(packed), start, end, ctx);
}

// Zeros at width 2 with hand-made patches (u32 indices).
ArrayRef zeros_with_patches(uint64_t n, std::vector<uint32_t> rows, std::vector<uint16_t> values) {
  const ArrayRef zeros = *bitpack_encode_unchecked(prim<uint16_t>(std::vector<uint16_t>(n, 0)), 2);
  const Patches patches = *Patches::try_new(n, 0, prim<uint32_t>(rows).into_array(), prim<uint16_t>(values).into_array());
  return *BitPackedArray::try_new(BitPackedArray::from_array(zeros)->packed(), PType::U16, Validity::non_nullable(),
                                  patches, 2, n, 0);
}

// The block walk: a cut inside one block, a first block cut by the offset
// followed by a partial one, blocks constant on their own but not with each
// other, and patches laid over their blocks (one at a full block's first
// row, equal or not to the packed values).
TEST(BitPackedAggregates, ConstancyWalksTheBlocksWithTheirPatches) {
  ExecutionCtx ctx(session());
  const struct {
    const char* name;
    ArrayRef array;
    bool expected;
  } cases[] = {
      {"one whole block", sevens(1024, 0, 1024), true},
      {"offset 1000, 24 rows", sevens(1100, 1000, 1024), true},
      {"offset 1000, 48 rows over two blocks", sevens(2100, 1000, 1048), true},
      {"offset 1000, 48 rows, the second block differs", sevens(2100, 1000, 1048, {1040}), false},
      {"3000 rows, the partial last block differs", sevens(3000, 0, 3000, {2999}), false},
      {"two blocks each constant",
       *bitpack_encode(prim<uint16_t>([] {
                         std::vector<uint16_t> v(2048, 1);
                         std::fill(v.begin() + 1024, v.end(), uint16_t{2});
                         return v;
                       }()),
                       3, std::nullopt, ctx),
       false},
      {"patches equal to the packed values", zeros_with_patches(3000, {5, 1500}, {0, 0}), true},
      {"a patch inside the rows differs", zeros_with_patches(3000, {5, 1500}, {0, 9}), false},
      {"a patch at a full block's first row differs", zeros_with_patches(3000, {1024}, {9}), false},
      {"a patch at the last row differs", zeros_with_patches(3000, {2999}, {9}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(*is_constant(c.array, ctx), c.expected) << c.name;
}

// Reads `rows` of `array`'s message by byte ranges, as the flat reader does.
struct Fetched {
  ArrayRef array;
  uint64_t bytes_read = 0;
  uint64_t region_len = 0;
};

TarnelResult<std::optional<Fetched>> fetch_rows(const ArrayRef& array, std::vector<uint64_t> rows) {
  const ArrayContext context;
  const std::vector<uint8_t> message = test::flat(*array.serialize(context, session(), SerializeOptions{}));
  uint32_t fb_len = 0;
  std::memcpy(&fb_len, message.data() + message.size() - 4, 4);
  const size_t region_len = message.size() - 4 - fb_len;
  const ByteBuffer flatbuffer =
      test::aligned(std::vector<uint8_t>(message.begin() + static_cast<ptrdiff_t>(region_len), message.end() - 4));
  TN_ASSIGN_OR_RETURN(std::optional<RowFetch> fetch, RowFetch::plan(flatbuffer, ReadContext(context.ids()), session(),
                                                                    array.dtype(), array.len(), std::move(rows)));
  if (!fetch) return std::optional<Fetched>();
  Fetched out;
  out.region_len = fetch->region_len();
  while (true) {
    TN_ASSIGN_OR_RETURN(std::vector<ByteRange> ranges, fetch->next_round());
    if (ranges.empty()) break;
    std::vector<BufferHandle> bytes;
    for (const ByteRange& r : ranges) {
      out.bytes_read += r.length;
      bytes.emplace_back(test::aligned(std::vector<uint8_t>(message.begin() + static_cast<ptrdiff_t>(r.offset),
                                                            message.begin() + static_cast<ptrdiff_t>(r.offset + r.length))));
    }
    TN_TRY(fetch->supply(bytes));
  }
  TN_ASSIGN_OR_RETURN(out.array, fetch->build());
  return std::optional<Fetched>(std::move(out));
}

TEST(FastLanesRowFetch, ReadsOnlyTheBlocksOfTheRows) {
  ExecutionCtx ctx(session());
  for (bool nulls : {false, true}) {
  const Column c = column(200'000, false, nulls);
  const ArrayRef encoded = *for_compress(c.values, ctx);
  const PrimitiveArray distances = *to_primitive(FoRArray::from_array(encoded)->encoded(), ctx);
  const ArrayRef for_packed =
      *FoRArray::try_new(*bitpack_encode(distances, 6, std::nullopt, ctx), FoRArray::from_array(encoded)->reference());
  std::mt19937_64 rng(1000);
  std::vector<uint64_t> rows;
  for (uint64_t r = 0; r < 200'000; r += 6000 + rng() % 8000) rows.push_back(r);
  const Rows all = rows_of(c.values.array());
  for (const ArrayRef& array : {c.packed, for_packed}) {
    const TarnelResult<std::optional<Fetched>> fetched = fetch_rows(array, rows);
    ASSERT_TRUE(fetched.ok()) << fetched.error().to_string();
    ASSERT_TRUE(fetched->has_value());
    EXPECT_EQ(decoded_rows((*fetched)->array), pick(all, rows));
    // The packed blocks of a score of rows, not the column.
    if (!nulls) {
      EXPECT_LT((*fetched)->bytes_read * 5, (*fetched)->region_len);
    }
  }
  }
}

// More rows than one output block holds: each further block is packed after
// the ones before it, not past them.
TEST(FastLanesRowFetch, ManyRowsFillSeveralOutputBlocks) {
  const Column c = column(200'000, false, false);
  std::vector<uint64_t> rows;
  for (uint64_t r = 0; r < 200'000; r += 7) rows.push_back(r);
  const TarnelResult<std::optional<Fetched>> fetched = fetch_rows(c.packed, rows);
  ASSERT_TRUE(fetched.ok()) << fetched.error().to_string();
  ASSERT_TRUE(fetched->has_value());
  EXPECT_EQ(decoded_rows((*fetched)->array), pick(rows_of(c.values.array()), rows));
}

}  // namespace
}  // namespace tarnel::fastlanes
