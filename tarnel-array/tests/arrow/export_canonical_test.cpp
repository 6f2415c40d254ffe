// Export of canonical columns, checked by handing them over through the C
// structs and importing them back: buffers are shared, not copied; nulls,
// casts and list-view trimming come out as Arrow expects.
#include <cstring>

#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrow/export_canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using arrow::DataType;
using arrow::ExportedArray;
using arrow::Field;
using arrow::ImportedArray;

// Builds a column from literal values, non-nullable unless a validity is passed. T decides the
// column's type, so callers name it.
template <class T>
PrimitiveArray prim(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity));
}

// Sends an exported array through the C struct and imports it again, so the tests read what a
// consumer would get. The steps are tied by ownership: into_c consumes the export, and
// import_array then works on the filled struct.
ImportedArray round_trip(TarnelResult<ExportedArray> exported) {
  EXPECT_TRUE(exported.ok()) << exported.error().to_string();
  ExportedArray e = std::move(exported).value();
  // Copied before the move below, because the C array struct carries no type and the import needs
  // one.
  const DataType type = e.data_type;
  ArrowArray c;
  TarnelResult<void> handed = std::move(e).into_c(&c);
  EXPECT_TRUE(handed.ok()) << handed.error().to_string();
  TarnelResult<ImportedArray> imported = arrow::import_array(&c, type);
  EXPECT_TRUE(imported.ok()) << imported.error().to_string();
  return std::move(imported).value();
}

// Reads element i of a buffer through memcpy, which needs no alignment. The index counts from the
// start of the buffer; callers add an array's offset themselves.
template <class T>
T at(const ArrowBuffer& b, size_t i) {
  T v;
  std::memcpy(&v, b.data + i * sizeof(T), sizeof(T));
  return v;
}

bool is_null(const ImportedArray& a, size_t row) {
  std::optional<ArrowBooleanBuffer> bits = a.validity();
  // No bitmap means that no row is null.
  if (!bits) return false;
  // Bits are numbered from the lowest bit of each byte. With a bit offset of 3, row 6 is bit 9:
  // byte 1, bit 1.
  const size_t i = bits->offset + row;
  return (bits->buffer.data[i / 8] >> (i % 8) & 1) == 0;
}

class ExportCanonical : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the context is not shared between tests.
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(ExportCanonical, PrimitiveValuesAreSharedWithoutANullBufferWhenAllValid) {
  // Both validities must look the same from outside: no bitmap at all, rather than one with all
  // bits set.
  for (Validity validity : {Validity::all_valid(), Validity::non_nullable()}) {
    PrimitiveArray values = prim<uint32_t>({1, 2, 3}, validity);
    // Taken before the export. Equal addresses after the round trip are the proof that the values
    // were not copied.
    const uint8_t* address = values.buffer().expect_host().data();
    ImportedArray a = round_trip(to_arrow_primitive(values.array(), DataType::uint32(), ctx));
    EXPECT_EQ(a.length(), 3);
    EXPECT_FALSE(a.validity());
    EXPECT_EQ(a.buffer(1).data, address);
    EXPECT_EQ(at<uint32_t>(a.buffer(1), 2), 3u);
  }
}

TEST_F(ExportCanonical, PrimitiveValuesAreCastToTheRequestedType) {
  // The cast goes from 4 to 8 bytes per value, so -5 also checks that the sign is kept.
  ImportedArray wide = round_trip(
      to_arrow_primitive(prim<int32_t>({-5, 7}, Validity::all_valid()).array(),
                         DataType::int64(), ctx));
  EXPECT_EQ(at<int64_t>(wide.buffer(1), 0), -5);
  EXPECT_EQ(at<int64_t>(wide.buffer(1), 1), 7);

  // One value out of range fails the whole export; -1 neither wraps to a large unsigned number nor
  // turns into a null.
  TarnelResult<ExportedArray> negative = to_arrow_primitive(prim<int64_t>({1, -1}).array(), DataType::uint64(), ctx);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().to_string(), "Compute error: Cannot cast i64 to u64 \u2014 values exceed target range");

  // A string type is no cast target for a primitive column, and the refusal has its own error
  // kind.
  EXPECT_EQ(to_arrow_primitive(prim<int64_t>({1}).array(), DataType::utf8(), ctx).error().kind(),
            ErrorKind::NotImplemented);
}

TEST_F(ExportCanonical, NullRowsBecomeClearBits) {
  // The validity is given as a constant with no mask behind it, so the export has to make the
  // cleared bits itself.
  ImportedArray none = round_trip(
      to_arrow_primitive(prim<int16_t>({4, 5, 6}, Validity::all_invalid()).array(), DataType::int16(), ctx));
  EXPECT_EQ(none.null_count(), 3);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(is_null(none, i));

  // True means valid in the mask, so the cleared middle entry makes row 1 the null.
  ArrayRef mask = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  ImportedArray some =
      round_trip(to_arrow_primitive(prim<double>({1, 2, 3}, Validity::from_array(mask)).array(), DataType::float64(), ctx));
  EXPECT_EQ(some.null_count(), 1);
  EXPECT_FALSE(is_null(some, 0));
  EXPECT_TRUE(is_null(some, 1));

  // A column without rows must still survive the trip through the C struct.
  ImportedArray empty = round_trip(to_arrow_primitive(prim<uint8_t>({}).array(), DataType::uint8(), ctx));
  EXPECT_EQ(empty.length(), 0);
}

TEST_F(ExportCanonical, ViewsAndDataBuffersAreSharedInOrder) {
  // The first string is too long to be stored inside its view and goes to a data buffer, while
  // "short" stays inline and the null needs no bytes. That gives exactly one data buffer.
  const std::optional<std::string_view> rows[] = {"a string longer than twelve", std::nullopt, "short"};
  VarBinViewArray views = VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable));
  ASSERT_EQ(views.buffers()->size(), 1u);
  // The addresses of data and views are noted before the export, to show afterwards that both
  // buffers are shared.
  const uint8_t* data = (*views.buffers())[0].expect_host().data();
  const uint8_t* view_bytes = views.views_handle().expect_host().data();

  ImportedArray a = round_trip(to_arrow_views(views, DataType::utf8_view(), ctx));
  ASSERT_EQ(a.num_buffers(), 4u);  // validity, views, one data buffer, data sizes
  EXPECT_EQ(a.buffer(1).data, view_bytes);
  EXPECT_EQ(a.buffer(2).data, data);
  EXPECT_TRUE(is_null(a, 1));
  EXPECT_FALSE(is_null(a, 0));
  EXPECT_EQ(a.null_count(), 1);

  // Arrow's utf8 uses offsets instead of views; this function refuses it rather than rebuilding
  // the strings.
  EXPECT_EQ(to_arrow_views(views, DataType::utf8(), ctx).error().kind(), ErrorKind::NotImplemented);
}

// 1000 elements and two lists of `size` starting at `first` and at 500.
ListViewArray two_lists(uint32_t first, uint32_t size, bool zero_copy) {
  std::vector<int32_t> elements(1000);
  // Each element equals its index, so the first value of an exported child tells where trimming
  // started.
  for (size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<int32_t>(i);
  // The constructor is the unchecked one, so zero_copy is taken as the caller states it. Pass true
  // only for lists that lie in order without gaps or overlap.
  return ListViewArray::new_unchecked(prim<int32_t>(elements).into_array(), prim<uint32_t>({first, 500}).into_array(),
                                      prim<uint32_t>({size, size}).into_array(), Validity::non_nullable(), zero_copy);
}

DataType list_view_of(DataType element, bool nullable = false, bool large = false) {
  Field field("item", std::move(element), nullable);
  return large ? DataType::large_list_view(std::move(field)) : DataType::list_view(std::move(field));
}

// Trimming starts strictly above 5% unused. With first = 30 the lists cover 30 to 970, so 60 of
// 1000 elements are unused and the child shrinks to 940. With first = 25 exactly 50 are unused,
// and the child stays whole.
TEST_F(ExportCanonical, ZeroCopyListViewsAreTrimmedOnlyAboveFivePercentUnused) {
  struct Case {
    const char* name;
    uint32_t first;  // the used range is [first, 1000 - first)
    int32_t first_element;  // the child's element at the exported offset 0
    int64_t child_length;
    // Trimming moves the lists to the front, so the offset becomes 0; otherwise it remains equal
    // to first.
    int32_t first_offset;
  };
  const Case cases[] = {
      {"6% unused", 30, 30, 940, 0},
      {"4% unused", 20, 0, 1000, 20},
      {"5% unused", 25, 0, 1000, 25},
  };
  for (const Case& c : cases) {
    // The size 500 - first makes the first list end where the second starts: for 30 they are [30,
    // 500) and [500, 970).
    ListViewArray list = two_lists(c.first, 500 - c.first, true);
    ImportedArray a = round_trip(to_arrow_list_view(list.array(), list_view_of(DataType::int32()), ctx));
    ASSERT_EQ(a.children().size(), 1u);
    const ImportedArray& child = a.children()[0];
    // The child's own offset is added because trimming may leave a slice of the old buffer instead
    // of a new one.
    EXPECT_EQ(at<int32_t>(child.buffer(1), static_cast<size_t>(child.offset())), c.first_element) << c.name;
    EXPECT_EQ(child.length(), c.child_length) << c.name;
    EXPECT_EQ(at<int32_t>(a.buffer(1), 0), c.first_offset) << c.name;
    // The second list starts right after the first: 470 + 0 = 470 when trimmed from 30, and 480 +
    // 20 = 500 when 20 leaves the child whole.
    EXPECT_EQ(at<int32_t>(a.buffer(1), 1), 500 - c.first + c.first_offset) << c.name;
    EXPECT_EQ(at<int32_t>(a.buffer(2), 0), static_cast<int32_t>(500 - c.first)) << c.name;
  }
}

TEST_F(ExportCanonical, ListViewOffsetsAndSizesTakeTheRequestedWidth) {
  // Two lists of 50 use 100 of 1000 elements, exactly a tenth, which is not yet few enough for a
  // rebuild.
  ListViewArray list = two_lists(10, 50, false);
  ImportedArray large = round_trip(to_arrow_list_view(list.array(), list_view_of(DataType::int32(), false, true), ctx));
  EXPECT_EQ(large.length(), 2);
  // The offsets are stored as u32 and must widen to the 64 bits of a large list view.
  EXPECT_EQ(at<int64_t>(large.buffer(1), 1), 500);
  EXPECT_EQ(at<int64_t>(large.buffer(2), 0), 50);
  EXPECT_EQ(large.children()[0].length(), 1000);  // not flagged, a tenth used: exported as it is

  // Under a tenth of the elements used: rebuilt to hold only the lists, in order.
  ListViewArray sparse = two_lists(10, 5, false);
  // Only 10 of 1000 elements are used. The rebuilt child holds those 10, so the second list moves
  // from offset 500 to offset 5.
  ImportedArray rebuilt = round_trip(to_arrow_list_view(sparse.array(), list_view_of(DataType::int32()), ctx));
  EXPECT_EQ(at<int32_t>(rebuilt.buffer(1), 1), 5);
  EXPECT_EQ(at<int32_t>(rebuilt.buffer(2), 1), 5);
  EXPECT_EQ(rebuilt.children()[0].length(), 10);

  // Elements leave as the element field's type.
  ImportedArray wide = round_trip(to_arrow_list_view(list.array(), list_view_of(DataType::int64()), ctx));
  // The stored elements are i32, so the requested field type forces a cast of the child as well.
  EXPECT_EQ(wide.children()[0].data_type(), DataType::int64());
}

TEST_F(ExportCanonical, ListViewWithoutRowsIsFlaggedAndKeepsItsElements) {
  ListViewArray list = ListViewArray::new_unchecked(prim<int8_t>({1, 2, 3}).into_array(), prim<uint8_t>({}).into_array(),
                                                    prim<uint8_t>({}).into_array(), Validity::all_valid());
  ImportedArray a = round_trip(to_arrow_list_view(list.array(), list_view_of(DataType::int8()), ctx));
  EXPECT_EQ(a.length(), 0);
  // None of the three elements is used, yet the rebuild for sparse lists does not apply when there
  // are no lists.
  EXPECT_EQ(a.children()[0].length(), 3);
}

TEST_F(ExportCanonical, NullElementsNeedANullableElementField) {
  ArrayRef mask = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  // The one list covers all three elements and is itself null.
  ListViewArray list = ListViewArray::new_unchecked(prim<int32_t>({1, 2, 3}, Validity::from_array(mask)).into_array(),
                                                    prim<uint8_t>({0}).into_array(), prim<uint8_t>({3}).into_array(),
                                                    Validity::all_invalid());
  // The check looks at the elements, not at the lists that reach them: the only list is null, and
  // the null element is still refused.
  EXPECT_EQ(to_arrow_list_view(list.array(), list_view_of(DataType::int32(), false), ctx).error().to_string(),
            "Other error: Elements field is non-nullable but elements array contains nulls");
  ImportedArray a = round_trip(to_arrow_list_view(list.array(), list_view_of(DataType::int32(), true), ctx));
  EXPECT_EQ(a.null_count(), 1);  // the one list, null
  EXPECT_EQ(a.children()[0].null_count(), 1);
}

}  // namespace
}  // namespace tarnel
