// Arrow arrays into our arrays: the import dispatch, by data type and under
// fields, over arrays checked by the C interface layer.

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arrow/array_data.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/display/array_display.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel::arrow {
namespace {

using test::bits;
using test::buf;
using test::data;
using test::f;
using test::round_trip;
using test::text;
using test::with_children;

// Prints the values with their type suffixes, so the expected strings pin both value and width.
std::string test_values(const ArrayRef& a) { return ArrayDisplay(a, ArrayDisplayMode::value_list(), ::tarnel::test::LibraryCtx()).to_string(); }

// "dtype values", or the error.
std::string imported(const ImportedArray& a, bool nullable) {
  // Success and failure both become text, so one table can hold values next to expected errors.
  TarnelResult<ArrayRef> r = from_arrow(a, nullable);
  if (!r.ok()) return r.error().to_string();
  return fmt::format("{} {}", r->dtype().to_string(), test_values(*r));
}

struct Case {
  std::string name;
  DataType type;
  // A function rather than a ready array: the node owns its dictionary through a unique pointer
  // and cannot be copied out of a table, so each case builds its own.
  std::function<ArrowArrayData()> make;
  // The nullability asked for, which also shows in the resulting dtype.
  bool nullable;
  std::string expected;
};

// The arguments of data are length, buffers, null count and offset, the last two zero by default.
// The offset counts rows, so data(3, ..., 1, 1) over four values shows the last three.
TEST(FromArrow, ImportsEveryMappedType) {
  const DataType list_i32 = DataType::list(f("item", DataType::int32()));
  // Field b is non-nullable, yet its array carries a bitmap with a null in row 1. The parent is
  // null in that row too, so the import can drop the bitmap and b comes out as plain utf8.
  const DataType strct = DataType::struct_({f("a", DataType::int32()), f("b", DataType::utf8(), false)});
  // The sliced cases check that an offset reaches each part of a layout. For utf8, offset 1 skips
  // "a" and leaves the null and "ccc". For the list, the offsets from index 1 are 2, 2, 5: an
  // empty list, then elements 2 to 4. For the fixed-size list of 2, row offset 1 becomes child
  // offset 2, giving 3 and 4. A bitmap without cleared bits is accepted for a non-nullable result;
  // one with nulls is refused along with their count.
  const Case cases[] = {
      {"i32 sliced with a null", DataType::int32(), [] { return data(3, {bits({1, 1, 0, 1}), buf<int32_t>({1, 2, 3, 4})}, 1, 1); },
       true, "i32? [2i32, null, 4i32]"},
      {"u64 max", DataType::uint64(), [] { return data(1, {std::nullopt, buf<uint64_t>({18446744073709551615ull})}); },
       false, "u64 [18446744073709551615u64]"},
      {"nulls refused", DataType::int64(), [] { return data(3, {bits({0, 1, 0}), buf<int64_t>({1, 2, 3})}, 2); },
       false, "Other error: Cannot convert an Arrow array containing 2 nulls into a non-nullable Tarnel array"},
      {"no nulls under a bitmap", DataType::float64(), [] { return data(2, {bits({1, 1}), buf<double>({0.5, 1.5})}); },
       false, "f64 [0.5f64, 1.5f64]"},
      {"null", DataType::null(), [] { return data(5, {}, 5); }, true, "null [null, null, null, null, null]"},
      {"null non-nullable", DataType::null(), [] { return data(0, {}); }, false,
       "Other error: Cannot convert an Arrow NullArray into a non-nullable Tarnel array"},
      {"bool sliced", DataType::boolean(), [] { return data(2, {std::nullopt, bits({0, 0, 0, 1, 0})}, 0, 3); }, true,
       "bool? [true, false]"},
      {"utf8 sliced", DataType::utf8(), [] { return data(2, {bits({1, 0, 1}), buf<int32_t>({0, 1, 3, 6}), text("abbccc")}, 1, 1); },
       true, "utf8? [null, \"ccc\"]"},
      {"large binary", DataType::large_binary(), [] { return data(1, {std::nullopt, buf<int64_t>({0, 2}), text("hi")}); },
       false, R"(binary ["68 69"])"},
      {"date32", DataType::date32(), [] { return data(2, {std::nullopt, buf<int32_t>({0, 19000})}); }, false, "tarnel.date[days](i32) [1970-01-01, 2022-01-08]"},
      {"timestamp", DataType::timestamp(TimeUnit::Microsecond, "UTC"), [] { return data(1, {std::nullopt, buf<int64_t>({0})}); },
       true, "tarnel.timestamp[µs, tz=UTC](i64?) [1970-01-01T00:00:00+00:00[UTC]]"},
      {"decimal", DataType::decimal128(10, 2), [] { return data(2, {bits({1, 0}), buf<__int128>({12345, 0})}, 1); }, true,
       "decimal(10,2)? [decimal128(12345, precision=10, scale=2), null]"},
      {"list sliced", list_i32,
       [&] { return with_children(data(2, {std::nullopt, buf<int32_t>({0, 2, 2, 5})}, 0, 1),
                                  data(5, {std::nullopt, buf<int32_t>({1, 2, 3, 4, 5})})); },
       false, "list(i32?) [[], [3i32, 4i32, 5i32]]"},
      {"fixed-size list sliced", DataType::fixed_size_list(f("item", DataType::int16(), false), 2),
       [] { return with_children(data(1, {std::nullopt}, 0, 1), data(4, {std::nullopt, buf<int16_t>({1, 2, 3, 4})})); },
       false, "fixed_size_list(i16)[2] [fixed_size<2>[3i16, 4i16]]"},
      {"struct strips a non-nullable child", strct,
       [] { return with_children(data(2, {bits({1, 0})}, 1), data(2, {std::nullopt, buf<int32_t>({1, 2})}),
                                 data(2, {bits({1, 0}), buf<int32_t>({0, 1, 1}), text("x")}, 1)); },
       true, R"({a=i32?, b=utf8}? [{a: 1i32, b: "x"}, null])"},
      {"interval refused", DataType::interval(IntervalUnit::MonthDayNano),
       [] { return data(0, {std::nullopt, buf<uint8_t>({})}); }, true, "Other error: Array encoding not implemented for Arrow data type Interval(MonthDayNano)"},
  };
  for (const Case& c : cases) {
    // Names the case in failure output, since all of them share the same expectation line.
    SCOPED_TRACE(c.name);
    // The array passes through the C interface first, so the import sees checked nodes as it would
    // from a real producer.
    ImportedArray a = round_trip(c.type, c.make());
    EXPECT_EQ(imported(a, c.nullable), c.expected);
  }
}

}  // namespace
}  // namespace tarnel::arrow

namespace tarnel::arrow {
namespace {

TEST(FromArrow, SharesTheProducersBuffers) {
  // The test holds its own reference to the buffer, so that it can note the address and then let
  // go.
  std::optional<ByteBuffer> values = buf<int64_t>({1, 2, 3, 4});
  const uint8_t* address = values->data();
  ArrayRef a;
  {
    ImportedArray imported = round_trip(DataType::int64(), data(2, {std::nullopt, values}, 0, 2));
    // Drops the test's reference; from here the memory lives through the Arrow array, and after
    // the block through the import alone.
    values.reset();
    a = *from_arrow(imported, false);
  }
  // The Arrow array is gone; the import still holds its memory from the slice's first value.
  const PrimitiveArray p = *PrimitiveArray::from_array(a);
  // The slice starts at row 2 and a value takes 8 bytes, hence 16 bytes past the start. A copy
  // would have another address.
  EXPECT_EQ(p.buffer().expect_host().data(), address + 16);
  EXPECT_EQ(test_values(a), "[3i64, 4i64]");
}

TEST(FromArrow, DictionariesAndViews) {
  const DataType dict = DataType::dictionary(DataType::int32(), DataType::utf8(), false);
  // Codes 0, 1, null, 0 pick "a", "bc", null, "a"; the code stored under the null is 0 and must
  // not show as "a".
  ArrowArrayData codes = data(4, {bits({1, 1, 0, 1}), buf<int32_t>({0, 1, 0, 0})}, 1);
  codes.dictionary = std::make_unique<ArrowArrayData>(data(2, {std::nullopt, buf<int32_t>({0, 1, 3}), text("abc")}));
  // The call asks for a non-nullable result, yet a dictionary with a null key comes out as utf8?
  // instead of being refused as the int64 column with nulls is.
  EXPECT_EQ(imported(round_trip(dict, std::move(codes)), false), R"(utf8? ["a", "bc", null, "a"])");

  std::vector<uint8_t> views = test::view_of(5, "short");
  // An 18-byte string is too long to be inline, so the view holds its first four bytes, buffer 0
  // and offset 2. The offset skips the two dots in the data buffer, and the prefix has to match
  // the text found there.
  std::vector<uint8_t> long_view = test::view_of(18, "a lo", 0, 2);
  views.insert(views.end(), long_view.begin(), long_view.end());
  const ImportedArray v = round_trip(DataType::utf8_view(), data(2, {std::nullopt, ByteBuffer::copy_from(std::span(views)),
                                                                     text("..a long string here")}));
  EXPECT_EQ(imported(v, true), R"(utf8? ["short", "a long string here"])");
}

TEST(FromArrow, RecordBatchUnderTheSession) {
  const ArrowSession session;
  // The storage is plain 16-byte binary; the extension name in the field's metadata is what makes
  // it a uuid.
  const Field uuid("id", DataType::fixed_size_binary(16), true,
                   Metadata{{std::string(kExtensionNameKey), "arrow.uuid"}});
  const Field n("n", DataType::int32(), false);
  const DataType batch_type = DataType::struct_({uuid, n});
  // Two uuids of 16 bytes, numbered from 0. Row 0 is null, so row 1 shows the bytes 10 to 1f.
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const auto make = [&] {
    return with_children(data(2, {std::nullopt}), data(2, {bits({0, 1}), ByteBuffer::copy_from(std::span(bytes))}, 1),
                         data(2, {std::nullopt, buf<int32_t>({7, 8})}));
  };
  const ImportedArray batch = round_trip(batch_type, make());
  // The fields are passed next to the batch, because the extension mark sits on them and the
  // session needs it to choose the import.
  TarnelResult<ArrayRef> r = session.import_record_batch(batch, batch_type.fields());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->dtype().to_string(), "{id=tarnel.uuid(fixed_size_list(u8)[16]?), n=i32}");
  EXPECT_EQ(test_values(*r), "[{id: null, n: 7i32}, {id: 10111213-1415-1617-1819-1a1b1c1d1e1f, n: 8i32}]");

  // Without the session the same column is refused by its storage type.
  EXPECT_EQ(from_arrow_record_batch(batch, false).error().to_string(),
            "Other error: Array encoding not implemented for Arrow data type FixedSizeBinary(16)");
  // One field for two columns must be an error, not an import that leaves out the second column.
  EXPECT_EQ(session.import_record_batch(batch, std::span(batch_type.fields()).first(1)).error().to_string(),
            "Other error: RecordBatch has 2 columns but schema has 1 fields");
}

}  // namespace
}  // namespace tarnel::arrow

namespace tarnel::arrow {
namespace {

// A dictionary node of Int8 keys over the strings ["a", "b"]; row 1 is null
// and its key is 99, which producers may leave under a null.
ArrowArrayData keys_with_99_under_a_null(int64_t offset = 0) {
  // The sliced form puts one extra row in front and raises the offset by one, so both forms show
  // the same three rows: 0, null over 99, 1.
  ArrowArrayData keys = offset == 0 ? data(3, {bits({1, 0, 1}), buf<int8_t>({0, 99, 1})}, 1)
                                    : data(3, {bits({1, 1, 0, 1}), buf<int8_t>({0, 0, 99, 1})}, 1, offset);
  keys.dictionary = std::make_unique<ArrowArrayData>(data(2, {std::nullopt, buf<int32_t>({0, 1, 2}), text("ab")}));
  return keys;
}

// Dropping a validity bitmap under a non-nullable field makes the rows it
// hid count: the rebuilt node is checked again, and a key that now points
// past the dictionary fails there, not in a later read. Each case is the
// struct column "s" of a batch, imported by type and under the session.
TEST(FromArrow, NullsDroppedUnderNonNullableFieldsAreCheckedAgain) {
  const ArrowSession session;
  const DataType dict = DataType::dictionary(DataType::int8(), DataType::utf8(), false);
  // The row in the message is a position in the buffers, not in the slice: the bad key is row 1
  // without an offset and row 2 with offset 1.
  const auto refused = [](int row) {
    return fmt::format(
        "Other error: Failed to reconstruct Arrow array without nulls: Invalid ArrowArray of type "
        "Dictionary(Int8, Utf8): row {} has code 99 for 2 dictionary values",
        row);
  };
  // Wraps a child in a struct of three rows with no bitmap, so nulls can only come from the child
  // itself.
  const auto column = [](ArrowArrayData keys) { return with_children(data(3, {std::nullopt}), std::move(keys)); };
  // Two levels down, the middle struct is non-nullable as well: its null is dropped first, then
  // that of the keys, and the bad key must still be caught. Under a nullable field the bitmap
  // stays, so 99 is never looked up and the row reads as null.
  const struct {
    std::string name;
    DataType s;
    std::function<ArrowArrayData()> make;
    std::string expected;
  } cases[] = {
      {"a non-nullable dictionary child", DataType::struct_({f("k", dict, false)}),
       [&] { return column(keys_with_99_under_a_null()); }, refused(1)},
      {"sliced: rows count from the offset", DataType::struct_({f("k", dict, false)}),
       [&] { return column(keys_with_99_under_a_null(1)); }, refused(2)},
      {"two levels down", DataType::struct_({f("t", DataType::struct_({f("k", dict, false)}), false)}),
       [&] { return column(with_children(data(3, {bits({1, 0, 1})}, 1), keys_with_99_under_a_null())); },
       refused(1)},
      {"under a nullable field the null stays", DataType::struct_({f("k", dict, true)}),
       [&] { return column(keys_with_99_under_a_null()); }, R"({k=utf8?} [{k: "a"}, {k: null}, {k: "b"}])"},
      {"a key inside the dictionary reads as stored", DataType::struct_({f("k", dict, false)}),
       [&] {
         // The null hides key 1, which is inside the dictionary of two, so dropping the bitmap
         // brings out "b" instead of an error.
         ArrowArrayData keys = data(3, {bits({1, 0, 1}), buf<int8_t>({0, 1, 1})}, 1);
         keys.dictionary =
             std::make_unique<ArrowArrayData>(data(2, {std::nullopt, buf<int32_t>({0, 1, 2}), text("ab")}));
         return column(std::move(keys));
       },
       R"({k=utf8} [{k: "a"}, {k: "b"}, {k: "b"}])"},
  };
  // Takes column 0 out of the imported batch, so the expected text covers "s" alone; errors are
  // shown as they are.
  const auto shown = [](TarnelResult<ArrayRef> r) -> std::string {
    if (!r.ok()) return r.error().to_string();
    const ArrayRef s = StructArray::from_array(*r)->field(0);
    return fmt::format("{} {}", s.dtype().to_string(), test_values(s));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DataType batch = DataType::struct_({f("s", c.s, false)});
    // Called once for each import, because a round trip uses up its array.
    const auto make = [&] { return with_children(data(3, {std::nullopt}), c.make()); };
    EXPECT_EQ(shown(from_arrow_record_batch(round_trip(batch, make()), false)), c.expected);
    // The session finds no extension names here and must give the same text as the import by type,
    // errors included.
    EXPECT_EQ(shown(session.import_record_batch(round_trip(batch, make()), batch.fields())), c.expected);
  }
}

// Under a field, a struct's names and child fields (their nullability and
// extension names) are the field's, whatever the array's own type says.
TEST(FromArrow, StructsUnderAFieldTakeItsChildFields) {
  const ArrowSession session;
  // The names and the nullability differ from the fields asked for below, so a result that used
  // the array's own type would show at once.
  const DataType own = DataType::struct_({f("a", DataType::int32()), f("b", DataType::fixed_size_binary(16))});
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  // Row 1 of the integers is null with 8 stored underneath; the second case brings that 8 to
  // light.
  const auto make = [&] {
    return with_children(data(2, {std::nullopt}), data(2, {bits({1, 0}), buf<int32_t>({7, 8})}, 1),
                         data(2, {std::nullopt, ByteBuffer::copy_from(std::span(bytes))}));
  };
  const Field uuid("id", DataType::fixed_size_binary(16), true, Metadata{{std::string(kExtensionNameKey), "arrow.uuid"}});
  // With a nullable x the null stays; with a non-nullable x the bitmap is dropped and the stored 8
  // appears, since plain integers have no check to fail. A field of another kind than the array
  // gives an error that names both types and the field. In the first two cases the second column
  // becomes a uuid through the field's metadata, although the array's own type says nothing of it.
  const struct {
    std::string name;
    Field field;
    std::string expected;
  } cases[] = {
      {"the field's names", f("s", DataType::struct_({f("x", DataType::int32()), uuid}), false),
       "{x=i32?, id=tarnel.uuid(fixed_size_list(u8)[16]?)} [{x: 7i32, id: 00010203-0405-0607-0809-0a0b0c0d0e0f}, "
       "{x: null, id: 10111213-1415-1617-1819-1a1b1c1d1e1f}]"},
      {"a non-nullable child drops its nulls", f("s", DataType::struct_({f("x", DataType::int32(), false), uuid}), false),
       "{x=i32, id=tarnel.uuid(fixed_size_list(u8)[16]?)} [{x: 7i32, id: 00010203-0405-0607-0809-0a0b0c0d0e0f}, "
       "{x: 8i32, id: 10111213-1415-1617-1819-1a1b1c1d1e1f}]"},
      {"a list field over a struct array", f("s", DataType::list(f("item", DataType::int32())), false),
       "Other error: Cannot import an Arrow array of type Struct(a: Int32?, b: FixedSizeBinary(16)?) under field "
       "'s' of type List(Int32?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a newly built array of the same own type; only the field differs.
    TarnelResult<ArrayRef> r = from_arrow_field(session, round_trip(own, make()), c.field);
    EXPECT_EQ(r.ok() ? fmt::format("{} {}", r->dtype().to_string(), test_values(*r)) : r.error().to_string(),
              c.expected);
  }
}

}  // namespace
}  // namespace tarnel::arrow
