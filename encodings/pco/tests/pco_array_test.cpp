// Pcodec arrays: the chunk and page layout of compression, decompression of
// windows (only the pages they need), the constructor's checks, slices and
// casts, and what every supported type gives back.
#include <bit>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/utils/f16.hpp>

#include "pco_test_env.hpp"

namespace tarnel::pco {
namespace {

using namespace testing;

// Checks the array layer over the codec by compressing small, mostly regular inputs and reading
// back metadata, rows or errors. ramp builds the inputs, and the rows of a ramp with step 1 equal
// their index, so the expected content of a window can be computed from its bounds. The tests go
// from page layout through full and windowed decoding to the constructor's checks, and end with
// slices, casts and equality, which work on the record without decoding it.
template <class T>
std::vector<T> ramp(size_t n, T step) {
  std::vector<T> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<T>(static_cast<T>(i) * step));
  return out;
}

// Reads the counts from the metadata, not from the page buffers: one inner vector for a chunk, one
// entry in it for a page. An array without chunks gives an empty outer vector.
std::vector<std::vector<uint32_t>> layout(const ArrayRef& array) {
  std::vector<std::vector<uint32_t>> out;
  for (const PcoChunkInfo& chunk : array.data<Pco>().metadata.chunks) {
    out.emplace_back();
    for (const PcoPageInfo& page : chunk.pages) out.back().push_back(page.n_values);
  }
  return out;
}

TEST(PcoCompress, ChunksAndPages) {
  // A page size of 0 sets no page limit, so a full chunk is one page, and value 262145 opens a
  // second chunk. 20000 values at 8192 a page need three pages, and they are split evenly into
  // 6667, 6667 and 6666 rather than 8192, 8192 and 3616. Nulls are dropped before encoding: four
  // rows with two nulls make one page of 2, and an all-null input makes no chunk.
  const struct {
    const char* name;
    ArrayRef input;
    uint64_t per_page;
    std::vector<std::vector<uint32_t>> layout;
  } cases[] = {
      {"one full chunk", prim(ramp<int32_t>(262144, 3)), 0, {{262144}}},
      {"a chunk more", prim(ramp<int32_t>(262145, 3)), 0, {{262144}, {1}}},
      {"equal pages", prim(ramp<int64_t>(20000, 7)), 8192, {{6667, 6667, 6666}}},
      {"empty", prim(std::vector<uint16_t>{}), 8192, {}},
      {"nulls take no room", nullable<int32_t>({1, std::nullopt, 3, std::nullopt}), 8192, {{2}}},
      {"all null", nullable<int32_t>({std::nullopt, std::nullopt}), 8192, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = compress(c.input, c.per_page);
    EXPECT_EQ(layout(array), c.layout);
    EXPECT_EQ(array.dtype(), c.input.dtype());
    EXPECT_EQ(array.data<Pco>().metadata.header, (std::vector<uint8_t>{4, 1}));
    // This counts rows, nulls included, while the page counts hold valid values only: 4 rows
    // against a page of 2 in the case with nulls.
    EXPECT_EQ(array.data<Pco>().unsliced_n_rows, c.input.len());
    EXPECT_EQ(int_rows(decoded(array)), int_rows(c.input));
  }
  const ArrayRef all_invalid = compress(
      PrimitiveArray::from_values(std::span<const int32_t>(std::vector<int32_t>{0, 0}), Validity::all_invalid())
          .into_array());
  // Slot 0 holds the validity; an all-invalid one is kept as a constant array, and validity() must
  // still report it by kind and not as a general array.
  EXPECT_TRUE(all_invalid.slots()[0].is<Constant>());
  EXPECT_EQ(all_invalid.validity()->kind(), Validity::Kind::AllInvalid);
}

TEST(PcoCompress, RefusesTypesTheCodecDoesNotServe) {
  ExecutionCtx ctx(session());
  for (const ArrayRef& input : {prim<uint8_t>({1, 2}), prim<int8_t>({1, 2})}) {
    const TarnelResult<ArrayRef> out = PcoArray::from_primitive(input, 8, 8192, ctx);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(has(out.error().to_string(), "does not support ptype")) << out.error().to_string();
  }
}

template <class T>
void expect_bits_round_trip(const std::vector<T>& values) {
  ExecutionCtx ctx(session());
  const ArrayRef array = compress(prim(values), 1000);
  const PrimitiveArray back = *to_primitive(array, ctx);
  const std::span<const T> got = back.as_slice<T>();
  ASSERT_EQ(got.size(), values.size());
  // Bytes are compared because == would fail on NaN, which is unequal to itself, and would let
  // -0.0 pass for 0.0.
  EXPECT_EQ(std::memcmp(got.data(), values.data(), values.size() * sizeof(T)), 0);
}

TEST(PcoDecompress, EveryTypeBitForBit) {
  expect_bits_round_trip(ramp<uint16_t>(3000, 3));
  expect_bits_round_trip(ramp<int16_t>(3000, -3));
  expect_bits_round_trip(ramp<uint32_t>(3000, 100003));
  expect_bits_round_trip(ramp<int32_t>(3000, -7));
  expect_bits_round_trip(ramp<uint64_t>(3000, uint64_t{1} << 40));
  // The largest magnitude is 2999 * 2^50, about 3.4e18, which still fits int64_t, so the ramp does
  // not overflow.
  expect_bits_round_trip(ramp<int64_t>(3000, -(int64_t{1} << 50)));
  std::vector<float> floats = {0.0f, -0.0f, INFINITY, NAN, 1.5f, -2.25f};
  for (int i = 0; i < 2000; ++i) floats.push_back(static_cast<float>(i) * 0.01f);
  expect_bits_round_trip(floats);
  // The second value is a NaN with extra payload bits set, which would be lost if NaNs were
  // replaced by a standard one on the way.
  std::vector<double> doubles = {-0.0, std::bit_cast<double>(uint64_t{0x7ff8000000000123}), 1e300};
  for (int i = 0; i < 2000; ++i) doubles.push_back(std::sin(i));
  expect_bits_round_trip(doubles);
  std::vector<f16> halves;
  for (int i = 0; i < 2000; ++i) halves.push_back(f16::from_f32(static_cast<float>(i % 300) * 0.25f));
  expect_bits_round_trip(halves);
}

// Damage in pages outside a window goes unnoticed; inside it is an error.
TEST(PcoDecompress, WindowsDecodeOnlyTheirPages) {
  const ArrayRef array = compress(prim(ramp<int32_t>(3000, 1)), 1000);
  PcoData damaged = array.data<Pco>();
  ASSERT_EQ(damaged.pages.size(), 3u);
  // Page 2 holds rows 2000 to 2999. Its metadata still claims 1000 values, so only decoding the
  // page can reveal the damage.
  damaged.pages[2] = Buffer<uint8_t>::copy_from({0xff});
  // try_new accepts the damaged record: it compares counts and ranges but does not decode page
  // bytes.
  const ArrayRef broken = *PcoArray::try_new(array.dtype(), damaged, Validity::non_nullable());
  ExecutionCtx ctx(session());
  // The cases sit on the page border: 1999..2000 stops just before the damaged page and succeeds,
  // while 1999..2001 needs its first row and fails. The empty window 2000..2000 starts at that
  // page but needs no value from it.
  const struct {
    uint64_t start, stop;
    bool ok;
  } cases[] = {{0, 1000, true}, {500, 1500, true}, {1999, 2000, true}, {1999, 2001, false}, {2500, 3000, false},
               {2000, 2000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const TarnelResult<ArrayRef> out = decompress(damaged.slice(c.start, c.stop), Validity::non_nullable(), ctx);
    EXPECT_EQ(out.ok(), c.ok);
    if (out.ok()) {
      Ints expected;
      for (uint64_t i = c.start; i < c.stop; ++i) expected.push_back(static_cast<int64_t>(i));
      EXPECT_EQ(int_rows(*out), expected);
    }
  }
  EXPECT_EQ(int_rows(*broken.slice(10, 12)), (Ints{10, 11}));
}

TEST(PcoDecompress, NullsAndWindows) {
  std::vector<std::optional<int64_t>> rows;
  // Every third row is null, so rows and stored values drift apart: 333 nulls precede row 999, and
  // the window 999..1502 therefore begins at stored value 666. A decoder that picked pages by row
  // number would return the wrong values.
  for (int i = 0; i < 2500; ++i) rows.push_back(i % 3 == 0 ? std::nullopt : std::optional<int64_t>(i * 11));
  const ArrayRef array = compress(nullable<int64_t>(rows), 500);
  for (const auto& [start, stop] : {std::pair{0, 2500}, std::pair{1, 4}, std::pair{999, 1502}, std::pair{2499, 2500}}) {
    const Ints expected(rows.begin() + start, rows.begin() + stop);
    EXPECT_EQ(int_rows(decoded(*array.slice(start, stop))), expected) << start;
    EXPECT_EQ(int_rows(*array.slice(start, stop)), expected) << start;
  }
}

TEST(PcoArrayChecks, ConstructorRefusesInconsistentRecords) {
  const ArrayRef good = compress(prim(ramp<int32_t>(10, 1)));
  const PcoData base = good.data<Pco>();
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  // Each case makes one edit to a valid record of 10 rows in one chunk with one page, and the
  // error is matched as a substring. In the nullability message a non-nullable type prints as
  // nothing and a nullable one as "?", hence the gap before the comma.
  const struct {
    const char* name;
    void (*edit)(PcoData&);
    DType dtype;
    Validity validity;
    const char* error;
  } cases[] = {
      {"another ptype", [](PcoData&) {}, DType::primitive(PType::I64, Nullability::NonNullable),
       Validity::non_nullable(), "expected ptype i32, got i64"},
      {"nullable type, no nulls possible", [](PcoData&) {}, i32.as_nullable(), Validity::non_nullable(),
       "expected nullability , got ?"},
      {"stop past the rows", [](PcoData& d) { d.slice_stop = 11; }, i32, Validity::non_nullable(),
       "invalid slice range 0..11 for 10 rows"},
      {"start past stop", [](PcoData& d) { d.slice_start = 4, d.slice_stop = 3; }, i32, Validity::non_nullable(),
       "invalid slice range 4..3 for 10 rows"},
      {"a chunk more in the metadata", [](PcoData& d) { d.metadata.chunks.push_back({}); }, i32,
       Validity::non_nullable(), "expected 2 chunk metas, got 1"},
      {"a page less", [](PcoData& d) { d.pages.pop_back(); }, i32, Validity::non_nullable(),
       "page count does not match metadata"},
      {"more values than rows", [](PcoData& d) { d.metadata.chunks[0].pages[0].n_values = 4000000000u; }, i32,
       Validity::non_nullable(), "page value counts add up to 4000000000 but the array has 10 rows"},
      {"u8 values", [](PcoData& d) { d.ptype = PType::U8; }, DType::primitive(PType::U8, Nullability::NonNullable),
       Validity::non_nullable(), "does not support ptype u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The edit works on a fresh copy, so that one case does not carry over into the next.
    PcoData data = base;
    c.edit(data);
    const TarnelResult<ArrayRef> out = PcoArray::try_new(c.dtype, data, c.validity);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(has(out.error().to_string(), c.error)) << out.error().to_string();
  }
}

TEST(PcoRules, SlicesAndCasts) {
  // The type is nullable but no row is null, which is what lets the cast to the required type
  // below succeed without looking at rows.
  const ArrayRef array = compress(prim<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Nullability::Nullable));
  const ArrayRef outer = *array.slice(2, 9);
  // Slice bounds are relative to the array being sliced but stored relative to the full record:
  // 1..4 within 2..9 becomes 2 + 1 = 3 up to 2 + 4 = 6.
  const ArrayRef inner = *outer.slice(1, 4);
  ASSERT_TRUE(inner.is<Pco>());
  EXPECT_EQ(inner.data<Pco>().slice_start, 3u);
  // Equal addresses show that the slices share the page bytes rather than copy them.
  EXPECT_EQ(inner.data<Pco>().pages[0].data(), array.data<Pco>().pages[0].data());
  EXPECT_EQ(int_rows(inner), (Ints{4, 5, 6}));
  std::string text;
  inner.vtable().fmt_metadata(inner, text);
  EXPECT_EQ(text, "ptype: i32, nrows: 10, slice: 3..6");

  const DType required = DType::primitive(PType::I32, Nullability::NonNullable);
  const std::optional<ArrayRef> cast = *PcoArray::cast(array, required);
  ASSERT_TRUE(cast.has_value());
  EXPECT_TRUE(cast->is<Pco>());
  EXPECT_EQ(int_rows(*cast), int_rows(array));
  EXPECT_FALSE(PcoArray::cast(array, DType::primitive(PType::I64, Nullability::Nullable))->has_value());
  // The three outcomes of casting nulls away follow: a validity array makes the cast decline with
  // an empty optional, an all-invalid one is an error, and an empty slice of the latter succeeds
  // because no null is left in view.
  const ArrayRef with_nulls = compress(nullable<int32_t>({1, std::nullopt}));
  EXPECT_FALSE(PcoArray::cast(with_nulls, required)->has_value());
  const ArrayRef all_null = compress(
      PrimitiveArray::from_values(std::span<const int32_t>(std::vector<int32_t>{0, 0}), Validity::all_invalid())
          .into_array());
  EXPECT_FALSE(PcoArray::cast(all_null, required).ok());
  EXPECT_TRUE(PcoArray::cast(*PcoArray::slice(all_null, 0, 0), required).ok());
}

TEST(PcoRules, BuffersAndEquality) {
  const ArrayRef a = compress(prim(ramp<int32_t>(3000, 5)), 1000);
  EXPECT_EQ(a.vtable().buffer_names(a),
            (std::vector<std::string>{"chunk_meta_0", "page_0", "page_1", "page_2"}));
  // The name is computed from the index alone: with one chunk meta in front, buffer 9 is page 8,
  // although this array has only three pages.
  EXPECT_EQ(PcoArray::buffer_name(a.data<Pco>(), 9), "page_8");
  const ArrayRef b = compress(prim(ramp<int32_t>(3000, 5)), 1000);
  // Compressing the same input twice gives equal bytes in separate buffers, so the arrays agree by
  // value but not by identity.
  EXPECT_TRUE(a.array_eq(b, EqPrecision::Value));
  EXPECT_FALSE(a.array_eq(b, EqPrecision::Identity));
  EXPECT_TRUE(a.array_eq(a, EqPrecision::Identity));
  // Both slices have five rows and share type and pages, so only the window bounds can tell them
  // apart.
  EXPECT_FALSE(a.slice(0, 5)->array_eq(*a.slice(5, 10), EqPrecision::Value));
}

}  // namespace
}  // namespace tarnel::pco
