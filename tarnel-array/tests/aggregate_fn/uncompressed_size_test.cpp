// Uncompressed sizes of every columnar form, with the overflow rule and caching.
#include <gtest/gtest.h>

#include "tarnel/array/aggregate_fn/fns/uncompressed_size.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;

// Unwraps the size for cases that must succeed; the overflow test calls the function directly to
// look at the error.
uint64_t size_of(const ArrayRef& array) {
  return tarnel_expect(uncompressed_size_in_bytes(array, ctx()), "uncompressed_size_in_bytes");
}

// The validity bytes of an all-null array: the serialized false constant, whatever the length.
uint64_t all_null_bytes(uint64_t n) { return ConstantArray::new_bool(false, n).nbytes(); }

TEST(UncompressedSize, CanonicalForms) {
  // Values cost their width times the rows, and a validity array adds one bit per row rounded up
  // to bytes: ten i32 values take 40 bytes, and 42 with a null among them. A nullable array whose
  // validity is known to be all valid adds nothing.
  EXPECT_EQ(size_of(prim<int32_t>(std::vector<int32_t>(10, 1))), 40u);
  EXPECT_EQ(size_of(nprim<int32_t>({1, std::nullopt, 1, 1, 1, 1, 1, 1, 1, 1})), 42u);
  EXPECT_EQ(size_of(PrimitiveArray::from_values<int32_t>({1, 2}, Validity::all_valid()).into_array()), 8u);
  // Booleans are counted in bits, so 9 rows need 2 bytes, and nullable ones need 2 more for their
  // validity.
  EXPECT_EQ(size_of(test::bools(std::vector<bool>(9, true))), 2u);
  EXPECT_EQ(size_of(test::nbools({true, std::nullopt, true, true, true, true, true, true, true})), 4u);
  // Decimals count by the width their precision implies, not their storage.
  EXPECT_EQ(size_of(DecimalArray::new_i128(Buffer<__int128>::copy_from({1, 2, 3}), DecimalDType(10, 0),
                                           Validity::non_nullable())),
            24u);
  // Each string costs a 16-byte view. The one-letter strings fit inside their views, while the
  // 26-byte string adds its bytes on top.
  EXPECT_EQ(size_of(test::strs({"a", "b", "c"})), 48u);
  EXPECT_EQ(size_of(test::strs({"a value longer than twelve", "b"})), 32u + 26u);
  auto make_struct = [](std::vector<ArrayRef> fields, FieldNames names, uint64_t len) {
    return *StructArray::new_unchecked(std::move(names), std::move(fields), len, Validity::non_nullable());
  };
  // Eight i64 values and eight bits make 64 + 1. A struct adds nothing of its own, so one without
  // fields costs zero even with 5 rows.
  EXPECT_EQ(size_of(make_struct({prim<int64_t>(std::vector<int64_t>(8, 1)), test::bools(std::vector<bool>(8, true))},
                                FieldNames{"a", "b"}, 8)),
            65u);
  EXPECT_EQ(size_of(make_struct({}, FieldNames{}, 5)), 0u);
  // An extension array costs what its storage costs. A fixed-size list needs no offsets, so it
  // costs only its elements, here six i16 values.
  EXPECT_EQ(size_of(test::ext_array(prim<int64_t>({1, 2, 3, 4}))), 32u);
  EXPECT_EQ(size_of(tarnel_expect(FixedSizeListArray::try_new(prim<int16_t>({1, 2, 3, 4, 5, 6}), 3,
                                                              Validity::non_nullable(), 2),
                                  "fsl")),
            12u);
  // Null slots still count at full width: two i32 slots are 8 bytes, plus the validity.
  EXPECT_EQ(size_of(nprim<int32_t>({std::nullopt, std::nullopt})), 8u + all_null_bytes(2));
}

// The elements the rows use, once each (unused ones and shared windows do not
// add), with an 8-byte offset and size per row whatever their stored types.
TEST(UncompressedSize, ListViewsByTheirRows) {
  // Every view lies over the same ten i64 elements, so the sizes differ only through the rows.
  // Offsets and sizes are stored as u8 but are still charged at 8 bytes each.
  auto view = [](std::vector<uint8_t> offsets, std::vector<uint8_t> sizes, Validity validity) {
    std::vector<int64_t> elements(10);
    for (int64_t i = 0; i < 10; ++i) elements[i] = i;
    return ListViewArray::new_unchecked(prim<int64_t>(elements), prim<uint8_t>(offsets), prim<uint8_t>(sizes),
                                        std::move(validity))
        .into_array();
  };
  struct Case {
    const char* name;
    ArrayRef array;
    uint64_t size;
  };
  // The first case uses 1 + 2 + 0 + 3 = 6 elements: 6 * 8 + 4 * 16 = 112. With the second row
  // null, 4 elements remain: 32 + 64, and one validity byte makes 97. Two rows over the same four
  // elements are charged for eight: 64 + 32.
  const std::vector<Case> cases = {
      {"sizes 1, 2, 0 and 3 over 10 elements", view({0, 3, 5, 7}, {1, 2, 0, 3}, Validity::non_nullable()), 112},
      {"the same rows out of order", view({7, 5, 3, 0}, {3, 0, 2, 1}, Validity::non_nullable()), 112},
      {"a window used twice counts twice", view({2, 2}, {4, 4}, Validity::non_nullable()), 64 + 32},
      {"a null row uses nothing", view({0, 3, 5, 7}, {1, 2, 0, 3}, test::validity_of({true, false, true, true})), 97},
      {"no rows", view({}, {}, Validity::non_nullable()), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(size_of(c.array), c.size) << c.name;
}

// The size follows from the rows, not from the pieces or the buffers they
// came in: an array cut into chunks of any lengths, or a slice of a string
// array sharing its neighbours' bytes, costs what the same rows cost as one
// array of their own.
TEST(UncompressedSize, TheRowsNotThePiecesTheyCameIn) {
  // The cuts are the ascending end positions of the chunks and must finish at the array's length,
  // or the last rows would be left out. {3, 6, 9, 11} gives chunks of 3, 3, 3 and 2 rows.
  const auto pieces = [](const ArrayRef& whole, std::vector<uint64_t> cuts) {
    std::vector<ArrayRef> chunks;
    uint64_t start = 0;
    for (const uint64_t end : cuts) {
      chunks.push_back(*whole.slice(start, end));
      start = end;
    }
    return *ChunkedArray::try_new(std::move(chunks), whole.dtype());
  };
  // Eleven rows show where rounding per chunk would go wrong: 11 bits take 2 bytes, but four
  // chunks rounded up on their own would take 4. The same holds for the boolean values below.
  const ArrayRef ints = nprim<int32_t>({1, std::nullopt, 3, 4, std::nullopt, 6, 7, std::nullopt, 9, 10, std::nullopt});
  // The first eight rows have no null, but once a later chunk has one, their validity bits count
  // as well: 2 bytes for 11 rows, not 1 byte for the last 3.
  const ArrayRef late_null = nprim<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, std::nullopt});
  const ArrayRef flags = test::bools({true, false, true, true, false, true, true, false, true, true, false});
  const ArrayRef nested =
      *StructArray::new_unchecked(FieldNames{"a"}, {ints}, ints.len(), test::validity_of(std::vector<bool>(11, true)));
  // The slice of rows 1 and 2 shares its buffers with the 26-byte string before it, whose bytes
  // must not be charged to the slice.
  const ArrayRef strings = test::strs({"a value longer than twelve", "another value longer than twelve", "x",
                                       std::nullopt, "the last value longer than twelve"},
                                      true);
  struct Case {
    const char* name;
    ArrayRef array;
    ArrayRef same_rows;
  };
  const std::vector<Case> cases = {
      {"validity over chunks of 3 rows", pieces(ints, {3, 6, 9, 11}), ints},
      {"an all-valid chunk beside one with nulls", pieces(late_null, {8, 11}), late_null},
      {"booleans over chunks of 3 rows", pieces(flags, {3, 6, 9, 11}), flags},
      {"a struct's field over chunks", pieces(nested, {3, 6, 9, 11}), nested},
      {"a slice of strings", *strings.slice(1, 3),
       test::strs({"another value longer than twelve", "x"}, true)},
      {"strings over chunks, a null among them", pieces(strings, {2, 5}), strings},
  };
  // Each case is measured against an array of the same rows instead of a fixed number, so the test
  // holds whatever the single array costs.
  for (const Case& c : cases) EXPECT_EQ(size_of(c.array), size_of(c.same_rows)) << c.name;
}

// A constant is charged as if every row were written out, by multiplication and not by building
// the rows: 1000 * 2 = 2000 for u16. A nullable type alone adds no validity bytes as long as the
// value is not null.
TEST(UncompressedSize, ConstantsWithoutExpanding) {
  EXPECT_EQ(size_of(ConstantArray::make(Scalar::from_u16(7), 1000)), 2000u);
  EXPECT_EQ(size_of(ConstantArray::make(Scalar::primitive(uint16_t{7}, Nullability::Nullable), 1000)), 2000u);
  // Ten views make 160 bytes. The bytes of the longer strings are added once for the whole
  // constant, not once per row: 160 + 12 = 172 and 160 + 20 = 180. The five-byte string adds none.
  EXPECT_EQ(size_of(ConstantArray::make(Scalar::from_str("five!"), 10)), 160u);
  EXPECT_EQ(size_of(ConstantArray::make(Scalar::from_str("twelve bytes"), 10)), 172u);
  EXPECT_EQ(size_of(ConstantArray::make(Scalar::from_str("twenty bytes long!!!"), 10)), 180u);
  // A null string constant still pays for its views, and for its validity on top.
  EXPECT_EQ(size_of(ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), 10)),
            160u + all_null_bytes(10));
  EXPECT_EQ(size_of(ConstantArray::new_bool(true, 9)), 2u);
}

TEST(UncompressedSize, OverflowIsAnError) {
  // 2^60 views of 16 bytes are 2^64 bytes, one more than a u64 can hold.
  EXPECT_EQ(views_uncompressed_size(uint64_t{1} << 60, false, 0).error().to_string(),
            "Other error: uncompressed size in bytes overflowed u64");
  // This is 2^61 rows, and at 8 bytes each they reach 2^64. Only a constant can have such a length
  // without the memory to match.
  const uint64_t huge = UINT64_MAX / 8 + 1;
  EXPECT_EQ(uncompressed_size_in_bytes(ConstantArray::make(Scalar::from_u64(1), huge), ctx()).error().to_string(),
            "Other error: uncompressed size in bytes overflowed u64");
  AccumulatorRef acc = tarnel_expect(
      make_aggregate_fn<UncompressedSizeInBytes>().accumulator(DType::primitive(PType::U8, Nullability::NonNullable)),
      "acc");
  // Unlike a sum, which turns null on overflow, a size reports an error. The failed merge leaves
  // the earlier total in place, and finish still returns it.
  ASSERT_TRUE(acc->merge_partial(Scalar::from_u64(UINT64_MAX)).ok());
  EXPECT_FALSE(acc->merge_partial(Scalar::from_u64(1)).ok());
  EXPECT_EQ(*acc->finish(), Scalar::from_u64(UINT64_MAX));
}

TEST(UncompressedSize, CachedOnTheArray) {
  ArrayRef values = prim<int32_t>({1, 2});
  EXPECT_EQ(size_of(values), 8u);
  EXPECT_EQ(values.statistics().get(Stat::UncompressedSizeInBytes)->value, Scalar::from_u64(8));
  // The rows take 8 bytes, so an answer of 99 shows that an exact statistic is used before
  // anything is measured.
  values.statistics().set(Stat::UncompressedSizeInBytes, StatValue{Scalar::from_u64(99), Precision::Exact});
  EXPECT_EQ(size_of(values), 99u);
  // Support is decided through all nested types: strings inside a struct inside a list are
  // accepted, while a variant is refused even as the element of a fixed-size list.
  EXPECT_TRUE(UncompressedSizeInBytes::supports_dtype(
      DType::list(DType::struct_(StructFields::from_dtypes(FieldNames{"s"}, {DType::utf8(Nullability::NonNullable)}),
                                 Nullability::NonNullable),
                  Nullability::NonNullable)));
  EXPECT_FALSE(UncompressedSizeInBytes::supports_dtype(
      DType::fixed_size_list(DType::variant(Nullability::Nullable), 2, Nullability::NonNullable)));
}

}  // namespace
}  // namespace tarnel
