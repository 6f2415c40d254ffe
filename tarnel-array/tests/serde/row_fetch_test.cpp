// Rows of dictionary, constant, extension, struct, list, list view,
// fixed-size list, varbin, chunked, masked, decimal and null nodes read by
// parts: the rows equal the whole array's, the dictionary reads only some of
// its values when it has more than the rows asked for, lists and strings
// only the elements or bytes of their rows, and lying codes, offsets or
// damaged bytes give errors, never a stop.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/row_fetch_checks.hpp"

namespace tarnel {
namespace {

// Fetches chosen rows from serialized arrays by reading parts of their bytes, and holds the
// outcome against the whole array. The builders up to cases() make columns in many layouts, and
// the tests run them through fetch_rows, expect_rows_of and the helpers that damage or edit a
// message. Three things are checked: the rows are right, few bytes are read when few rows are
// asked for, and bad codes, offsets, bytes or metadata end as errors. Several builders depend on
// the size of kRows.
const TarnelSession& session() { return array_library_session(); }

// Large enough that a few rows are a tiny share of the bytes, which the byte-count tests need. The
// chunk sizes, the 16-bit list offsets and the row selections below depend on it too.
constexpr uint64_t kRows = 20'000;

// Codes cycling through `values_len` entries; every seventh row null when nullable.
ArrayRef codes(uint64_t values_len, bool nullable) {
  std::vector<uint16_t> stored(kRows);
  std::vector<bool> valid(kRows);
  for (uint64_t i = 0; i < kRows; ++i) {
    // 7919 is a prime that shares no factor with the lengths used, so neighbouring rows name
    // entries far apart and every entry gets used: with 3000 values, rows 0, 1 and 2 take codes 0,
    // 1919 and 838.
    stored[i] = static_cast<uint16_t>((i * 7919) % values_len);
    valid[i] = !nullable || i % 7 != 3;
  }
  return test::prim(stored, nullable ? test::validity_of(valid) : Validity::non_nullable());
}

ArrayRef words(uint64_t n) {
  test::StringRows rows;
  for (uint64_t i = 0; i < n; ++i) {
    // Entry 2 is the null one. Odd entries are short enough to sit inside a view, even ones are
    // too long and live in a data buffer, so both ways of storing a string are read.
    if (i == 2) {
      rows.emplace_back();
    } else {
      rows.emplace_back(i % 2 ? fmt::format("w{}", i) : fmt::format("a value longer than a view holds {}", i));
    }
  }
  return test::strings(rows);
}

ArrayRef dict(ArrayRef codes, ArrayRef values) {
  TarnelResult<ArrayRef> array = DictArray::try_new(std::move(codes), std::move(values));
  EXPECT_TRUE(array.ok()) << array.error().to_string();
  return *array;
}

ArrayRef numbers(uint64_t n) {
  std::vector<int64_t> values(n);
  // The values are -3, 997, 1997 and so on, all distinct, so a row taken from the wrong place
  // shows up.
  for (uint64_t i = 0; i < n; ++i) values[i] = static_cast<int64_t>(i * 1000) - 3;
  return test::prim(values);
}

// Every `period`-th row null, or none when 0.
Validity every(uint64_t n, uint64_t period) {
  if (period == 0) return Validity::non_nullable();
  std::vector<bool> valid(n);
  // With period 3, rows 2, 5 and 8 are null; with period 4, rows 3, 7 and 11.
  for (uint64_t i = 0; i < n; ++i) valid[i] = i % period != period - 1;
  return test::validity_of(valid);
}

// Lists of 0 to 4 elements (row i has i % 5), their offsets of type T
// starting at `first`: elements before belong to no row.
template <class T>
ArrayRef lists(ArrayRef (*elements)(uint64_t), uint64_t first, uint64_t null_period) {
  std::vector<T> offsets{static_cast<T>(first)};
  // Sizes 0 to 4 average 2, so the offsets end at first + 40'000. That still fits the uint16_t
  // used by one case, but more rows could wrap it.
  for (uint64_t i = 0; i < kRows; ++i) offsets.push_back(static_cast<T>(offsets.back() + i % 5));
  ExecutionCtx ctx(session());
  TarnelResult<ListArray> list = ListArray::try_new(elements(static_cast<uint64_t>(offsets.back())),
                                                    test::prim(offsets), every(kRows, null_period), ctx);
  EXPECT_TRUE(list.ok()) << list.error().to_string();
  return std::move(*list).into_array();
}

// Views over a shorter run of elements, overlapping and out of order.
ArrayRef list_views(uint64_t null_period) {
  constexpr uint64_t kElements = 5'000;
  std::vector<int32_t> offsets(kRows);
  std::vector<uint16_t> sizes(kRows);
  for (uint64_t i = 0; i < kRows; ++i) {
    // The largest offset is 4991 and the largest size 8, so a view ends at 4999 at most and stays
    // inside the 5000 elements. Consecutive rows jump about: 0, then 7919 % 4992 = 2927, then 862.
    offsets[i] = static_cast<int32_t>((i * 7919) % (kElements - 8));
    sizes[i] = static_cast<uint16_t>(i % 9);
  }
  ExecutionCtx ctx(session());
  TarnelResult<ListViewArray> view = ListViewArray::try_new(words(kElements), test::prim(offsets), test::prim(sizes),
                                                            every(kRows, null_period), ctx);
  EXPECT_TRUE(view.ok()) << view.error().to_string();
  return std::move(*view).into_array();
}

ArrayRef record(std::vector<ArrayRef> fields, uint64_t null_period) {
  std::vector<FieldName> names;
  for (size_t i = 0; i < fields.size(); ++i) names.emplace_back(fmt::format("f{}", i));
  // Read before the fields are moved. Without fields there is nothing to take a length from, so
  // kRows is used.
  const uint64_t len = fields.empty() ? kRows : fields[0].len();
  TarnelResult<ArrayRef> array =
      StructArray::new_unchecked(FieldNames(std::move(names)), std::move(fields), len, every(len, null_period));
  EXPECT_TRUE(array.ok()) << array.error().to_string();
  return *array;
}

// Has the same signature as numbers and words, so it can be handed to lists() as its element
// maker. Every fourth struct is null.
ArrayRef struct_elements(uint64_t n) { return record({numbers(n), words(n)}, 4); }

ArrayRef fixed_lists(ArrayRef elements, uint32_t size, uint64_t null_period) {
  // The elements must number size * kRows. The row count is passed on its own because lists of
  // size 0 have no elements to derive it from.
  TarnelResult<ArrayRef> array = FixedSizeListArray::try_new(std::move(elements), size, every(kRows, null_period), kRows);
  EXPECT_TRUE(array.ok()) << array.error().to_string();
  return *array;
}

// Strings as offsets of type T into one buffer, from byte `first` on: bytes
// before belong to no row.
template <class T>
ArrayRef varbin(uint64_t first, uint64_t null_period) {
  std::string bytes(first, '#');
  std::vector<T> offsets{static_cast<T>(first)};
  for (uint64_t i = 0; i < kRows; ++i) {
    // Rows 0, 4 and 8 are empty strings. Starting at byte 5, the offsets run 5, 5, 8, 11, 14 for
    // an empty string, v31, v62 and v93. Null rows keep their bytes.
    bytes += i % 4 == 0 ? std::string() : fmt::format("v{}", i * 31);
    offsets.push_back(static_cast<T>(bytes.size()));
  }
  ExecutionCtx ctx(session());
  const Validity validity = every(kRows, null_period);
  TarnelResult<VarBinArray> array =
      VarBinArray::try_new(test::prim(offsets), BufferHandle(ByteBuffer::copy_from(std::span<const uint8_t>(
                                                            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))),
                           DType::utf8(validity.nullability()), validity, ctx);
  EXPECT_TRUE(array.ok()) << array.error().to_string();
  return std::move(*array).into_array();
}

// `kRows` rows in chunks of odd sizes, one of them empty.
ArrayRef chunked(ArrayRef (*make)(uint64_t)) {
  std::vector<ArrayRef> chunks;
  // 1 + 4095 + 0 + 10'000 + 5904 = 20'000, so the first four chunks end at rows 1, 4096, 4096 and
  // 14'096. make starts afresh for each chunk, so values repeat between them.
  for (const uint64_t n : {uint64_t{1}, uint64_t{4'095}, uint64_t{0}, uint64_t{10'000}, kRows - 14'096}) {
    chunks.push_back(make(n));
  }
  const DType dtype = chunks.front().dtype();
  TarnelResult<ArrayRef> array = ChunkedArray::try_new(std::move(chunks), dtype);
  EXPECT_TRUE(array.ok()) << array.error().to_string();
  return *array;
}

ArrayRef masked(ArrayRef child, uint64_t null_period) {
  ExecutionCtx ctx(session());
  TarnelResult<ArrayRef> array = MaskedArray::try_new(std::move(child), every(kRows, null_period), ctx);
  EXPECT_TRUE(array.ok()) << array.error().to_string();
  return *array;
}

template <class T>
ArrayRef decimals(uint8_t precision, uint64_t null_period) {
  std::vector<T> values(kRows);
  // Values run from -48 to 48, which fit the smallest precision used, 4 digits, and each integer
  // width used.
  for (uint64_t i = 0; i < kRows; ++i) values[i] = static_cast<T>(static_cast<int64_t>(i % 97) - 48);
  return DecimalArray::make<T>(Buffer<T>::copy_from(std::span<const T>(values)), DecimalDType(precision, 2),
                               every(kRows, null_period));
}

struct Case {
  std::string name;
  ArrayRef array;
};

std::vector<Case> cases() {
  const ArrayRef timestamps = numbers(kRows);
  return {
      {"dict of few strings", dict(codes(8, false), words(8))},
      {"dict of many numbers, nullable codes", dict(codes(3000, true), numbers(3000))},
      {"dict of many strings, a null entry", dict(codes(5000, false), words(5000))},
      {"dict with sliced codes", dict(*codes(3000, false).slice(100, 15'000), numbers(3000))},
      {"constant", ConstantArray::make(Scalar::primitive<int32_t>(-4, Nullability::NonNullable), kRows)},
      {"constant null", ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), kRows)},
      {"timestamps",
       ExtensionArray::make(Timestamp::dtype(TimeUnit::Microseconds, nullptr, Nullability::NonNullable).as_extension(),
                            timestamps)},
      {"timestamps over a dict",
       ExtensionArray::make(Timestamp::dtype(TimeUnit::Seconds, nullptr, Nullability::NonNullable).as_extension(),
                            dict(codes(3000, false), numbers(3000)))},
      {"struct with nulls", record({numbers(kRows), words(kRows), dict(codes(3000, true), numbers(3000))}, 6)},
      {"struct without nulls", record({numbers(kRows)}, 0)},
      {"struct of a struct", record({record({words(kRows)}, 3), numbers(kRows)}, 0)},
      {"list of numbers", lists<uint32_t>(numbers, 0, 0)},
      {"list of strings with nulls, offsets from 7", lists<int64_t>(words, 7, 3)},
      {"list of structs", lists<uint16_t>(struct_elements, 0, 8)},
      {"list view, overlapping views", list_views(0)},
      {"list view with nulls", list_views(4)},
      {"fixed-size lists of 3 with nulls", fixed_lists(numbers(3 * kRows), 3, 7)},
      {"fixed-size lists of none", fixed_lists(numbers(0), 0, 0)},
      {"fixed-size lists of 2 structs", fixed_lists(struct_elements(2 * kRows), 2, 0)},
      {"strings of a varbin", varbin<uint32_t>(0, 0)},
      {"strings of a varbin with nulls, from byte 5", varbin<int64_t>(5, 6)},
      {"numbers in chunks", chunked(numbers)},
      {"strings in chunks", chunked(words)},
      {"a constant masked", masked(ConstantArray::make(Scalar::primitive<int32_t>(7, Nullability::NonNullable), kRows), 3)},
      {"numbers masked", masked(numbers(kRows), 5)},
      {"decimals of 2 bytes with nulls", decimals<int16_t>(4, 5)},
      {"decimals of 16 bytes", decimals<__int128>(38, 0)},
      {"nulls", NullArray::make(kRows)},
      {"struct of nulls and decimals", record({NullArray::make(kRows), decimals<int32_t>(9, 3)}, 0)},
  };
}

TEST(RowFetchHooks, RowsReadByPartsEqualTheWholeArrays) {
  // The scattered rows are drawn from the first 14'000 because the sliced dictionary has fewer
  // than kRows rows. The empty selection must work too and give no rows.
  const std::vector<std::vector<uint64_t>> selections = {
      {0}, {2, 3, 4, 5}, test::scattered_rows(kRows - 6'000, 12, 1), test::scattered_rows(kRows - 6'000, 400, 2), {}};
  for (const Case& c : cases()) {
    for (const std::vector<uint64_t>& rows : selections) {
      SCOPED_TRACE(c.name + ", " + std::to_string(rows.size()) + " rows");
      const test::RowFetchResult got = test::fetch_rows(c.array, rows, session());
      test::expect_rows_of(c.array, got, rows, session());
    }
  }
}

// A dictionary with more entries than rows asked for reads its codes first,
// then only the entries they name.
TEST(RowFetchHooks, ALargeDictionaryReadsTheNamedEntriesOnly) {
  const ArrayRef array = dict(codes(5000, false), words(5000));
  // Their codes are 3757, 1676, 0 and 2081, so four of the 5000 entries are needed.
  const std::vector<uint64_t> rows = {3, 4, 10'000, kRows - 1};
  const test::RowFetchResult got = test::fetch_rows(array, rows, session());
  test::expect_rows_of(array, got, rows, session());
  const uint64_t region = test::serialized_parts(array, session()).region.len();
  // Less than a twentieth of the array's bytes may be read. Reading all 40'000 bytes of codes
  // would already exceed that, so the codes must be fetched by row as well.
  EXPECT_LT(got.bytes_read * 20, region) << got.bytes_read << " of " << region;
}

TEST(RowFetchHooks, CodesPastTheValuesAreErrors) {
  std::vector<uint16_t> stored(kRows, 1);
  // 4000 fits the 16-bit code type and the dictionary is still built, so the bad code comes to
  // light only when row 500 is fetched.
  stored[500] = 4000;  // of 3000 values
  const ArrayRef array = dict(test::prim(stored), numbers(3000));
  const test::RowFetchResult got = test::fetch_rows(array, {499, 500}, session());
  ASSERT_FALSE(got.rows.ok());
  EXPECT_NE(got.rows.error().to_string().find("past its 3000 values"), std::string::npos)
      << got.rows.error().to_string();
  // Rows whose codes are sound still come back.
  test::expect_rows_of(array, test::fetch_rows(array, {499, 501}, session()), {499, 501}, session());
}

// A list reads the elements of its rows only, a varbin the bytes of its rows.
TEST(RowFetchHooks, ListsReadTheElementsOfTheirRowsOnly) {
  for (const ArrayRef& array : {lists<uint32_t>(numbers, 0, 0), list_views(0), fixed_lists(numbers(3 * kRows), 3, 0),
                                varbin<uint32_t>(0, 0)}) {
    SCOPED_TRACE(array.dtype().to_string());
    // In the first list these rows hold 3, 4, 0 and 4 elements: 11 out of 40'000.
    const std::vector<uint64_t> rows = {3, 4, 10'000, kRows - 1};
    const test::RowFetchResult got = test::fetch_rows(array, rows, session());
    test::expect_rows_of(array, got, rows, session());
    const uint64_t region = test::serialized_parts(array, session()).region.len();
    EXPECT_LT(got.bytes_read * 20, region) << got.bytes_read << " of " << region;
  }
}

// Nodes another writer could make, whose offsets, sizes or claimed lengths
// point past their elements or back into the rows before: the whole read
// refuses them, and the rows by parts are errors too, never a stop.
TEST(RowFetchHooks, ListsPointingOutsideTheirElementsFailAsTheWholeRead) {
  const ArrayRef elements = numbers(40);
  const auto list = [&](std::vector<uint32_t> offsets) {
    return ListArray::new_unchecked(elements, test::prim(offsets), Validity::non_nullable()).into_array();
  };
  const auto view = [&](std::vector<int32_t> offsets, std::vector<uint32_t> sizes) {
    return ListViewArray::new_unchecked(elements, test::prim(offsets), test::prim(sizes), Validity::non_nullable())
        .into_array();
  };
  const auto strings = [&](std::vector<uint32_t> offsets) {
    const std::vector<uint8_t> bytes(40, 'x');
    return VarBinArray::new_unchecked(test::prim(offsets), BufferHandle(ByteBuffer::copy_from(std::span(bytes))),
                                      DType::utf8(Nullability::NonNullable), Validity::non_nullable())
        .into_array();
  };
  // The root's metadata claiming 10 elements where the offsets reach more:
  // field 1, the count, comes first, 40 as one byte.
  const auto fewer_elements = [](size_t index, std::vector<uint8_t>& bytes) {
    // 0x08 is the protobuf tag of field 1 as a varint, and both 40 and 10 fit one byte, so nothing
    // after it shifts. Only index 0, the root, is changed. Should the layout differ, the edit does
    // nothing and its case fails for want of an error, as its offsets are sound for 40 elements.
    if (index == 0 && bytes.size() >= 2 && bytes[0] == 0x08 && bytes[1] == 40) bytes[1] = 10;
  };
  // Row 1 of the first list spans 5 to 41 of 40 elements; the first bad view needs 35 + 6 = 41.
  // Where offsets fall, rows 0 and 2 look fine alone, 0 to 20 and 10 to 30, yet must fail because
  // the whole read refuses the array. With 10 claimed elements, row 2 of the list reaches 30 and
  // row 1 of the view 12 + 1 = 13.
  const struct {
    std::string name;
    ArrayRef array;
    std::function<void(size_t, std::vector<uint8_t>&)> metadata;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"an offset past the elements", list({0, 5, 41, 41}), nullptr, {1}},
      {"offsets falling", list({0, 20, 10, 30}), nullptr, {0, 2}},
      {"a row ending before it starts", list({0, 20, 10, 30}), nullptr, {1}},
      {"a list claiming fewer elements", list({0, 5, 20, 30}), fewer_elements, {2}},
      {"strings past their bytes", strings({0, 5, 41, 41}), nullptr, {1}},
      {"strings whose offsets fall", strings({0, 20, 10, 30}), nullptr, {0, 2}},
      {"a view past the elements", view({0, 35, 3}, {2, 6, 1}), nullptr, {1}},
      {"a negative offset", view({0, -1, 3}, {2, 1, 1}), nullptr, {1, 2}},
      {"a view claiming fewer elements", view({0, 12, 3}, {2, 1, 1}), fewer_elements, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MessageEdits edits;
    edits.metadata = c.metadata;
    const test::SerializedParts parts = test::edited_parts(c.array, session(), std::move(edits));
    const std::optional<std::string> error =
        test::expect_fails_as_the_whole_read(parts, c.array.dtype(), c.array.len(), c.rows, session());
    EXPECT_TRUE(error.has_value());
  }
}

TEST(RowFetchHooks, DamagedBytesAreErrorsNeverStops) {
  for (const Case& c : cases()) {
    if (test::serialized_parts(c.array, session()).region.len() == 0) continue;  // no bytes to damage
    SCOPED_TRACE(c.name);
    // Row 13'999 is within even the sliced dictionary, so the rows asked for are valid ones and an
    // error can come only from the damage.
    test::expect_damage_gives_errors(c.array, {1, 2, 3, 900, 13'999}, session(), 150);
  }
}

TEST(RowFetchHooks, DamagedMetadataIsErrorsNeverStops) {
  for (const Case& c : cases()) {
    // Only the root's encoding is looked at, so fixed-size lists of structs, for example, are
    // passed over.
    if (c.array.is<List>() || c.array.is<ListView>() || c.array.is<Struct>() || c.array.is<Decimal>()) {
      SCOPED_TRACE(c.name);
      test::expect_edited_metadata_gives_errors(c.array, {1, 2, 3, 900, 13'999}, session(), 16);
    }
  }
}

}  // namespace
}  // namespace tarnel
