// Run-length arrays: encoding in chunks, decoding and slicing against the
// original rows, the node's metadata and checks, and hostile contents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/testing/row_fetch_checks.hpp>
#include <tarnel/testing/serialization_checks.hpp>

#include "fastlanes_test_env.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

// Checks run-length arrays, whose rows are cut into chunks of 1024 with runs of their own. A row
// is found in three steps: its index names a run within its chunk, the chunk's offset says where
// that chunk's values start, and the sum of both picks the value. Well-formed arrays come from
// rle_compress, through rle_of; broken or unusual ones are put together from parts with
// RLEArray::try_new, which checks types and lengths but not the contents. Contents that break the
// scheme must therefore be caught on reading, and the tests hold the decoder, single-row access
// and reading by parts to the same answers.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// Dereferences the result at once, so a compression error would end the test here; it is meant for
// input that must compress.
ArrayRef rle_of(const PrimitiveArray& values) {
  ExecutionCtx ctx(session());
  return *rle_compress(values, ctx);
}

// A run does not cross a chunk edge, so 2048 equal rows store their value twice, at offsets 0 and
// 1. The 1500 distinct values give 1024 runs and then 476, hence the second offset 1024. A null
// opens no run, so 5, null, null, 7, null needs two values. An empty column has no chunk and so no
// offset.
TEST(RLECompress, ChunksHoldTheirOwnRuns) {
  std::vector<uint32_t> distinct(1500);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint32_t>(i);
  const struct {
    const char* name;
    PrimitiveArray input;
    size_t values;
    Rows offsets;
  } cases[] = {
      {"one value", prim<int32_t>({7}), 1, {0}},
      {"two full chunks of one constant", prim<uint8_t>(std::vector<uint8_t>(2048, 9)), 2, {0, 1}},
      {"distinct values, padding joins the last run", prim<uint32_t>(distinct), 1500, {0, 1024}},
      {"nulls continue the run before them", nullable<int16_t>({5, std::nullopt, std::nullopt, 7, std::nullopt}), 2, {0}},
      {"empty", prim<uint64_t>({}), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = rle_of(c.input);
    const RLEArray view = *RLEArray::from_array(array);
    EXPECT_EQ(view.values().len(), c.values);
    EXPECT_EQ(rows_of(view.values_idx_offsets()), c.offsets);
    EXPECT_EQ(array.dtype(), c.input.array().dtype());
    EXPECT_EQ(decoded_rows(array), rows_of(c.input.array()));
    EXPECT_EQ(rows_of(array), rows_of(c.input.array()));
  }
}

// The indices carry the rows' validity over whole chunks: padding positions
// are null, so a padded validity array never becomes all valid.
TEST(RLECompress, IndicesValidityCoversWholeChunks) {
  using Kind = Validity::Kind;
  const struct {
    const char* name;
    Validity validity;
    uint64_t rows;
    Kind kind;
    uint64_t valid_positions;  // among the indices, for a validity array
  } cases[] = {
      {"one valid row", test::validity_of({true}), 1, Kind::Array, 1},
      {"one null row", test::validity_of({false}), 1, Kind::AllInvalid, 0},
      {"all rows valid, a partial chunk", test::validity_of(std::vector<bool>(1500, true)), 1500, Kind::Array, 1500},
      {"whole chunks keep the array", test::validity_of(std::vector<bool>(2048, true)), 2048, Kind::Array, 2048},
      {"all valid", Validity::all_valid(), 1500, Kind::AllValid, 0},
      {"all invalid", Validity::all_invalid(), 1500, Kind::AllInvalid, 0},
  };
  ExecutionCtx ctx(session());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows hold the same value throughout, so the cases differ only in validity and length.
    const PrimitiveArray input = test::primitive(std::vector<uint32_t>(c.rows, 4), c.validity);
    const ArrayRef array = rle_of(input);
    const RLEArray view = *RLEArray::from_array(array);
    const Validity indices = *view.indices().validity();
    // The kind may differ from the input's: one false entry padded to a whole chunk leaves no
    // valid position, and the array turns into AllInvalid. One true entry has null padding beside
    // it and has to stay an array.
    EXPECT_EQ(indices.kind(), c.kind);
    if (c.kind == Kind::Array) {
      EXPECT_EQ(indices.array().len(), view.indices().len());
      // Counting the set positions shows that the padding is null: 1500 valid rows lie among 2048
      // positions, so 548 must be unset.
      EXPECT_EQ(BoolArray::from_array(indices.array())->bit_buffer().true_count(), c.valid_positions);
    }
    // Every chunk of null rows is one run of zero.
    if (c.kind == Kind::AllInvalid) {
      // The division rounds up to whole chunks: 1 row gives 1024 / 1024 = 1 and 1500 rows give
      // 2523 / 1024 = 2, one zero for each chunk.
      EXPECT_EQ(rows_of(view.values()), Rows((c.rows + 1023) / 1024, 0));
    }
    EXPECT_EQ(decoded_rows(array), rows_of(input.array()));
  }
}

// Comparing with == would go wrong both ways here: NaN differs from itself, which would split the
// first run, and -0.0 equals 0.0, which would merge two rows and lose a sign. By bits, the four
// rows make three runs.
TEST(RLECompress, FloatsCompareByBits) {
  const float nan = std::nanf("");
  const ArrayRef array = rle_of(prim<float>({nan, nan, -0.0F, 0.0F}));
  const PrimitiveArray values = *PrimitiveArray::from_array(RLEArray::from_array(array)->values());
  ASSERT_EQ(values.len(), 3U);
  EXPECT_TRUE(std::isnan(values.as_slice<float>()[0]));
  EXPECT_TRUE(std::signbit(values.as_slice<float>()[1]));
  EXPECT_FALSE(std::signbit(values.as_slice<float>()[2]));
  ExecutionCtx ctx(session());
  const PrimitiveArray back = *to_primitive(array, ctx);
  // The sign bit is tested because an equality check would accept 0.0 in place of -0.0.
  EXPECT_TRUE(std::signbit(back.as_slice<float>()[2]));
  EXPECT_FALSE(std::signbit(back.as_slice<float>()[3]));
}

TEST(RLEDecompress, SlicesAtChunkEdgesGiveTheRows) {
  std::mt19937_64 rng(120);
  ExecutionCtx ctx(session());
  // The offsets start a slice at a chunk's first row, just inside it and at its last row, and the
  // lengths end it before, on and after later chunk edges.
  for (uint64_t offset : {0, 1, 1023}) {
    for (uint64_t len : {0, 1, 1024, 1025, 3000}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " len " << len);
      // Five extra rows keep the input non-empty for the empty slice at offset 0 and leave rows
      // behind the slice.
      std::vector<std::optional<int64_t>> values(offset + len + 5);
      int64_t current = 0;
      for (auto& v : values) {
        // The value changes about once in eight rows, so there are real runs, many of which lie
        // across the slice's ends.
        if (rng() % 8 == 0) current = static_cast<int64_t>(rng() % 1000) - 500;
        // The current value carries on behind a null, so nulls fall inside runs as well as between
        // them.
        v = rng() % 11 == 0 ? std::nullopt : std::optional<int64_t>(current);
      }
      const PrimitiveArray input = nullable<int64_t>(values);
      const ArrayRef array = rle_of(input);
      const Rows all = rows_of(input.array());
      const Rows expected(all.begin() + static_cast<ptrdiff_t>(offset), all.begin() + static_cast<ptrdiff_t>(offset + len));
      // Slices the run-length array directly; the general slice of the same rows is compared
      // further down, and both must agree.
      const ArrayRef sliced = *RLEArray::from_array(array)->slice(offset, offset + len, ctx);
      EXPECT_EQ(decoded_rows(sliced), expected);
      EXPECT_EQ(rows_of(sliced), expected);
      EXPECT_EQ(decoded_rows(*array.slice(offset, offset + len)), expected);
      // A slice of a slice starts inside its first chunk and keeps the offsets' base.
      if (len > 2) {
        // Dropping a row at both ends needs the length guard: with len 1 this would ask for rows 1
        // to 0, and with len 0 the unsigned len - 1 would wrap.
        const ArrayRef inner = *RLEArray::from_array(sliced)->slice(1, len - 1, ctx);
        const Rows inner_rows(expected.begin() + 1, expected.end() - 1);
        EXPECT_EQ(decoded_rows(inner), inner_rows);
        EXPECT_EQ(rows_of(inner), inner_rows);
      }
    }
  }
}

// Widening u8 to u32 cannot fail for any value, so casting the stored values is enough: the
// indices stay as they are and the result is still run-length encoded, now nullable as the target
// asks.
TEST(RLEArray, CastMovesOntoTheValues) {
  const ArrayRef array = rle_of(prim<uint8_t>({1, 1, 200}));
  const ArrayRef cast = *(*array.cast(DType::primitive(PType::U32, Nullability::Nullable))).optimized(&session());
  EXPECT_TRUE(cast.is<RLE>());
  EXPECT_EQ(cast.dtype(), DType::primitive(PType::U32, Nullability::Nullable));
  EXPECT_EQ(decoded_rows(cast), (Rows{1, 1, 200}));
}

// A value no row reads must not fail a cast every row passes.
TEST(RLEArray, CastsThatCouldFailDecodeFirst) {
  std::vector<uint16_t> runs(1024, 1);
  // Row 0 reads value 0 and the other positions read value 1, so the three rows are 7, 9 and 9. No
  // index names the third value, 70000, which does not fit u8. Casting the values directly would
  // fail on it although the rows themselves all fit.
  runs[0] = 0;
  const ArrayRef array = *RLEArray::try_new(prim<uint32_t>({7, 9, 70000}).into_array(), prim<uint16_t>(runs).into_array(),
                                            prim<uint64_t>({0}).into_array(), 0, 3);
  const ArrayRef cast = *(*array.cast(DType::primitive(PType::U8, Nullability::NonNullable))).optimized(&session());
  // Having decoded first shows in the result, which is no longer run-length encoded.
  EXPECT_FALSE(cast.is<RLE>());
  EXPECT_EQ(decoded_rows(cast), (Rows{7, 9, 9}));
}

// Fixes the stored form, which existing data depends on. The 1024 indices appear as the varint
// 0x80 0x08, that is 0 + 8 * 128, and the slice offset 5 comes last. The u8 index type is the
// default and is left out. The row count 10 is not in the bytes either: deserialize receives it as
// an argument.
TEST(RLEPlugin, MetadataBytes) {
  const ArrayRef array = *RLEArray::try_new(prim<int32_t>({1, 2, 3}).into_array(),
                                            prim<uint8_t>(std::vector<uint8_t>(1024, 0)).into_array(),
                                            prim<uint32_t>({0}).into_array(), 5, 10);
  EXPECT_EQ(*array_plugin<RLEPlugin>().serialize_metadata(array),
            hex({0x08, 0x03, 0x10, 0x80, 0x08, 0x20, 0x01, 0x28, 0x02, 0x30, 0x05}));
}

TEST(RLEPlugin, RebuildChecks) {
  const ArrayPluginRef plugin = array_plugin<RLEPlugin>();
  const DType u32 = DType::primitive(PType::U32, Nullability::NonNullable);
  // Unlike the metadata, the row count is passed separately, so a case can pair valid bytes with a
  // length that does not suit them.
  const auto rebuild = [&](const DType& dtype, uint64_t len, std::vector<uint8_t> metadata,
                           std::vector<BufferHandle> buffers, std::vector<ArrayRef> children) {
    return plugin.deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)), session());
  };
  // No metadata: every length 0, u8 indices and offsets.
  const TarnelResult<ArrayRef> empty = rebuild(u32, 0, {}, {},
                                               {prim<uint32_t>({}).into_array(), prim<uint8_t>({}).into_array(),
                                                prim<uint8_t>({}).into_array()});
  ASSERT_TRUE(empty.ok()) << error_text(empty);
  EXPECT_EQ(empty->len(), 0U);
  // values_len 1, indices_len 1024, indices_ptype 42 (read as u8), one offset, and `offset` as given.
  const auto one_chunk = [](std::initializer_list<int> offset) {
    std::vector<uint8_t> bytes = {0x08, 0x01, 0x10, 0x80, 0x08, 0x18, 42, 0x20, 0x01};
    for (int b : offset) bytes.push_back(static_cast<uint8_t>(b));  // GCC 12 at -O3 misreads an insert of an empty list
    return bytes;
  };
  // The order is values, indices, offsets. The cases below share these well-formed children, so a
  // failure comes from the metadata, the buffers or the type.
  const std::vector<ArrayRef> children = {prim<uint32_t>({5}).into_array(),
                                          prim<uint8_t>(std::vector<uint8_t>(1024, 0)).into_array(),
                                          prim<uint8_t>({0}).into_array()};
  // An element type number that is not known is read as the default and not refused. The u8 child
  // matches that default, so the node is rebuilt, and its three rows read index 0, the value 5.
  const TarnelResult<ArrayRef> unknown_ptype = rebuild(u32, 3, one_chunk({}), {}, children);
  ASSERT_TRUE(unknown_ptype.ok()) << error_text(unknown_ptype);
  EXPECT_EQ(rows_of(*unknown_ptype), (Rows{5, 5, 5}));
  // The two offset cases test different limits. 0x80 0x08 is 1024, a whole chunk, which an offset
  // may not reach. 0xFF 0x07 is 127 + 7 * 128 = 1023, allowed by itself, but with 3 rows it ends
  // at 1026, past the 1024 indices.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"a buffer", rebuild(u32, 3, one_chunk({}), {BufferHandle()}, children), "RLEArray expects 0 buffers, got 1"},
      {"a string node", rebuild(DType::utf8(Nullability::NonNullable), 3, one_chunk({}), {}, children),
       "is not a primitive type"},
      {"offset of a whole chunk", rebuild(u32, 3, one_chunk({0x30, 0x80, 0x08}), {}, children),
       "Offset must be smaller than 1024, got 1024"},
      {"offset 1023 past the rows", rebuild(u32, 3, one_chunk({0x30, 0xFF, 0x07}), {}, children),
       "RLE offset + length, 1023 + 3, must not exceed the indices length 1024"},
      {"field 1 as a length-delimited field", rebuild(u32, 3, {0x0A, 0x00}, {}, children), "RLEMetadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.result.ok());
    EXPECT_TRUE(has(error_text(c.result), c.expected)) << error_text(c.result);
  }
}

// Returns the result as it is, not dereferenced, so that callers can look at the error. The
// offsets are the starts of the chunks within the values, while offset is the number of rows
// skipped in the first chunk.
TarnelResult<ArrayRef> rle_parts(std::vector<uint32_t> values, std::vector<uint16_t> indices, std::vector<uint64_t> offsets,
                                 uint64_t offset, uint64_t len) {
  return RLEArray::try_new(prim<uint32_t>(std::move(values)).into_array(),
                           prim<uint16_t>(std::move(indices)).into_array(),
                           prim<uint64_t>(std::move(offsets)).into_array(), offset, len);
}

// These are the rules construction can check from types and lengths alone. Contents are left to
// the reader, so an array that passes here can still fail to decode.
TEST(RLEArray, ShapeChecks) {
  const std::vector<uint16_t> chunk(1024, 0);
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"offset of a whole chunk", rle_parts({1}, chunk, {0}, 1024, 0), "Offset must be smaller than 1024, got 1024"},
      {"rows past the indices", rle_parts({1}, chunk, {0}, 1, 1024),
       "RLE offset + length, 1 + 1024, must not exceed the indices length 1024"},
      {"indices of part of a chunk", rle_parts({1}, std::vector<uint16_t>(1000, 0), {0}, 0, 10),
       "RLE indices length must be a multiple of 1024, got 1000"},
      {"one offset for two chunks", rle_parts({1}, std::vector<uint16_t>(2048, 0), {0}, 0, 10),
       "RLE must have one value idx offset per chunk, got 1"},
      {"more values than indices", rle_parts(std::vector<uint32_t>(1025, 1), chunk, {0}, 0, 10),
       "RLE must have at least as many indices as values, got 1024 indices and 1025 values"},
      {"u32 indices", RLEArray::try_new(prim<uint32_t>({1}).into_array(), prim<uint32_t>(std::vector<uint32_t>(1024, 0)).into_array(),
                                        prim<uint64_t>({0}).into_array(), 0, 1),
       "RLE indices must be u8 or u16"},
      {"signed offsets", RLEArray::try_new(prim<uint32_t>({1}).into_array(), prim<uint16_t>(chunk).into_array(),
                                           prim<int32_t>({0}).into_array(), 0, 1),
       "RLE value idx offsets must be non-nullable unsigned integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(has(error_text(c.result), c.expected)) << error_text(c.result);
  }
  // The largest row count allowed for offset 1: 1 + 1023 reaches exactly the 1024 indices, one row
  // fewer than the case refused above.
  EXPECT_TRUE(rle_parts({1}, chunk, {0}, 1, 1023).ok());
}

// Run indices over two chunks of `values` split at `second_chunk`, 0 but
// where `indices` says; rows at `nulls` are null (their index stays).
TarnelResult<ArrayRef> rle_two_chunks(std::vector<uint32_t> values, uint64_t second_chunk,
                                      std::vector<std::pair<size_t, uint16_t>> indices, std::vector<size_t> nulls = {},
                                      uint64_t len = 2048) {
  std::vector<uint16_t> at(2048, 0);
  // An index counts from the start of its own chunk: at position 1024 or later, index 0 means
  // values[second_chunk] and not values[0].
  for (const auto& [position, index] : indices) at[position] = index;
  std::vector<bool> valid(2048, true);
  for (const size_t position : nulls) valid[position] = false;
  // Validity belongs to the indices and not to the values. A null position keeps the index it was
  // given, which lets a test place a bad index under a null.
  const Validity validity = nulls.empty() ? Validity::non_nullable() : test::validity_of(valid);
  return RLEArray::try_new(prim<uint32_t>(std::move(values)).into_array(), test::primitive(at, validity).into_array(),
                           prim<uint64_t>({0, second_chunk}).into_array(), 0, len);
}

// Contents a damaged file can hold, which construction does not read: the
// decoder, single-row access and the row read by parts refuse them alike.
TEST(RLEDecompress, BrokenContentsAreErrors) {
  std::vector<uint16_t> two_chunks(2048, 0);
  // Index 2 in chunk 0 is the telling case. The values 1, 2, 11 are split at 2, so it would land
  // on 11, which exists but belongs to chunk 1. A bounds check against the whole values array
  // would let it through and return a wrong row; the check has to use the chunk's own count.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> array;
    uint64_t row;
    const char* expected;
  } cases[] = {
      {"index beyond its chunk", rle_two_chunks({1, 2, 11}, 2, {{7, 2}}), 7, "RLE index 2 exceeds the 2 values of chunk 0"},
      {"index beyond its chunk beside null rows", rle_two_chunks({1, 2, 11}, 2, {{7, 2}}, {3}), 7,
       "RLE index 2 exceeds the 2 values of chunk 0"},
      {"index beyond the last chunk", rle_two_chunks({1, 2, 11, 12}, 2, {{1030, 2}}), 1030,
       "RLE index 2 exceeds the 2 values of chunk 1"},
      // The next chunk's start before this one's wraps the count past 16 bits.
      {"decreasing offsets", rle_parts({1, 2, 3}, two_chunks, {2, 1}, 0, 2048), 0,
       "There can be at most 1024 values in RLE chunk:\n  Try from int error"},
      {"a chunk without values", rle_parts({1}, two_chunks, {0, 0}, 0, 2048), 0, "RLE chunk 0 has no values"},
      {"a chunk ending past the values", rle_parts({1, 2}, two_chunks, {0, 9}, 0, 2048), 0,
       "index 9 out of bounds from 0 to 2"},
  };
  ExecutionCtx ctx(session());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Construction must succeed, as the lengths and types are in order; the error has to come from
    // the reads that follow.
    ASSERT_TRUE(c.array.ok()) << error_text(c.array);
    const TarnelResult<Canonical> decoded = Canonical::execute(*c.array, ctx);
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(has(decoded.error().to_string(), c.expected)) << decoded.error().to_string();
    // The row named in the case is one that runs into the broken content, since single-row access
    // has no reason to look at the other rows.
    const TarnelResult<Scalar> row = c.array->scalar_at(c.row, ctx);
    ASSERT_FALSE(row.ok()) << row->to_string();
    EXPECT_TRUE(has(row.error().to_string(), c.expected)) << row.error().to_string();
    // And the row read by parts.
    const test::RowFetchResult fetched = test::fetch_rows(*c.array, {c.row}, session());
    ASSERT_FALSE(fetched.rows.ok());
    EXPECT_TRUE(has(fetched.rows.error().to_string(), c.expected)) << fetched.rows.error().to_string();
  }
}

// An index outside its chunk where no row reads it: a null row, a position
// past the rows, or any position of a chunk of one value, which that value
// fills.
TEST(RLEDecompress, IndicesNoRowReadsAreFree) {
  // The bad indices are 9 under a null, 7 at position 500 of a 3-row array, and 300 in a chunk
  // whose only value is 1. Refusing them would reject arrays whose readable rows are all well
  // defined, so a check must look at the rows in use and not at the raw indices.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> array;
    Rows expected;
  } cases[] = {
      {"a null row", rle_two_chunks({1, 2, 11}, 2, {{1, 1}, {2, 9}}, {2}, 4), {1, 2, std::nullopt, 1}},
      {"a position past the rows", rle_two_chunks({1, 2, 11}, 2, {{1, 1}, {500, 7}}, {}, 3), {1, 2, 1}},
      {"a chunk of one value", rle_two_chunks({1, 5}, 1, {{1, 1}, {2, 300}}, {}, 3), {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.array.ok()) << error_text(c.array);
    EXPECT_EQ(decoded_rows(*c.array), c.expected);
    EXPECT_EQ(rows_of(*c.array), c.expected);
    // Fetches the rows in full, so reading by parts also passes over the null row and the filled
    // chunk.
    std::vector<uint64_t> all(c.array->len());
    std::iota(all.begin(), all.end(), uint64_t{0});
    test::expect_rows_of(*c.array, test::fetch_rows(*c.array, all, session()), all, session());
  }
}

// Only 16 bits bound a chunk's value count: a chunk of 2000 values (u16
// indices reach them all) decodes and reads by rows alike.
TEST(RLEDecompress, AChunkOfMoreThan1024ValuesDecodes) {
  // Values 0 to 1999 belong to chunk 0 and the value 2000 alone to chunk 1. The 2001 values stay
  // below the 2048 indices, so the length check at construction accepts them.
  std::vector<uint32_t> values(2001);
  std::iota(values.begin(), values.end(), uint32_t{0});
  const TarnelResult<ArrayRef> array = rle_two_chunks(values, 2000, {{0, 1500}, {1, 1999}, {1024, 0}});
  ASSERT_TRUE(array.ok()) << error_text(array);
  // Rows 0 and 1 use the indices 1500 and 1999, beyond what 1024 values could serve. The rest of
  // chunk 0 reads its value 0, and chunk 1 reads its single value 2000.
  const Rows expected = [] {
    Rows rows(2048, 0);
    rows[0] = 1500;
    rows[1] = 1999;
    for (size_t i = 1024; i < 2048; ++i) rows[i] = 2000;
    return rows;
  }();
  EXPECT_EQ(decoded_rows(*array), expected);
  EXPECT_EQ(rows_of(*array), expected);
}

// The chunk starts count from entry 0 of the offsets, which a slice keeps.
TEST(RLEArray, ValueIdxOffsetsCountFromTheFirstEntry) {
  std::vector<uint32_t> input(3072);
  // In the first 1024 rows neighbours always differ, so chunk 0 is full of one-row runs. After
  // that the value changes only at multiples of 100, which gives rows 1024 to 2047 the values 10
  // to 20, that is 11 runs.
  for (size_t i = 0; i < input.size(); ++i) input[i] = i < 1024 ? static_cast<uint32_t>(i % 7) : static_cast<uint32_t>(i / 100);
  ExecutionCtx ctx(session());
  const ArrayRef array = rle_of(prim<uint32_t>(input));
  // The slice drops chunk 0 entirely, so the first remaining offset is no longer 0.
  const RLEArray sliced = *RLEArray::from_array(*RLEArray::from_array(array)->slice(1024, 3072, ctx));
  const Rows entries = rows_of(sliced.values_idx_offsets());
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0], 1024);  // chunk 0 held 1024 runs
  EXPECT_EQ(*sliced.values_idx_offset(0, ctx), 0U);
  // The stored entries are 1024 and 1035, and the accessor takes the first one off: 1035 - 1024 =
  // 11. Code that used a stored entry directly as a position would be 1024 too far along in a
  // slice like this.
  EXPECT_EQ(*sliced.values_idx_offset(1, ctx), static_cast<uint64_t>(*entries[1] - 1024));
  EXPECT_EQ(decoded_rows(sliced.array()), rows_of(*prim<uint32_t>(input).array().slice(1024, 3072)));
}

// Parts assembled without their checks reach the decoder's own guards.
TEST(RLEDecompressDeathTest, UncheckedPartsTheDecoderCannotRead) {
  // new_unchecked skips the checks that refuse these arrays in ShapeChecks, so the decoder meets
  // them itself. It then stops the process instead of returning an error, which is why decode has
  // no result to look at.
  const auto decode = [](const ArrayRef& array) {
    ExecutionCtx ctx(session());
    (void)rle_decompress(*RLEArray::from_array(array), ctx);
  };
  const ArrayRef u32_indices = RLEArray::new_unchecked(prim<uint32_t>({1}).into_array(),
                                                       prim<uint32_t>(std::vector<uint32_t>(1024, 0)).into_array(),
                                                       prim<uint64_t>({0}).into_array(), 0, 3);
  // EXPECT_DEATH runs the call in a child process and matches the text against what it prints, so
  // the test itself goes on.
  EXPECT_DEATH(decode(u32_indices), "Unsupported index type for RLE decoding: u32");
  const ArrayRef part_of_a_chunk = RLEArray::new_unchecked(prim<uint32_t>({1}).into_array(),
                                                           prim<uint16_t>(std::vector<uint16_t>(1000, 0)).into_array(),
                                                           prim<uint64_t>({0}).into_array(), 0, 3);
  // The pattern is a regular expression, so the parentheses of the message need escaping.
  EXPECT_DEATH(decode(part_of_a_chunk), "assertion failed: indices.len\\(\\).is_multiple_of\\(FL_CHUNK_SIZE\\)");
}

std::vector<ArrayRef> sample_arrays() {
  std::vector<std::optional<uint16_t>> runs(2500);
  for (size_t i = 0; i < runs.size(); ++i) {
    // Row 0 is among the nulls, so the column begins with a null that has no run before it to
    // continue.
    if (i % 9 != 0) runs[i] = static_cast<uint16_t>(i / 100);
  }
  ExecutionCtx ctx(session());
  const ArrayRef base = rle_of(nullable<uint16_t>(runs));
  // The samples differ in shape: a nullable column of three chunks, the last one partial; a slice
  // that starts 76 rows into the second chunk and ends in the third; and a short float column
  // without nulls.
  return {base, *RLEArray::from_array(base)->slice(1100, 2300, ctx), rle_of(prim<double>({1.5, 1.5, -2.0}))};
}

// An array that was written and read back must give the same rows both by decoding and by single
// access, before its damaged forms are tried. One seeded generator runs through the samples in
// order, so changing the list also changes the damage done to later ones.
TEST(RLESerialize, RoundTripsAndSurvivesDamage) {
  std::mt19937_64 rng(0x41e);
  for (const ArrayRef& array : sample_arrays()) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(decoded_rows(*back), decoded_rows(array));
    EXPECT_EQ(rows_of(*back), rows_of(array));
    test::read_damaged(array, session(), rng, test::DamagedReads(800, 4000, 32));
  }
}

}  // namespace
}  // namespace tarnel::fastlanes
