// Offset-based list arrays: construction checks, row values, slicing, the
// plug-in, and the conversions to and from list views.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/list/list_plugin.hpp"
#include "tarnel/array/arrays/listview/listview_conversion.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/dtypes.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::N;

// Builds small offset-based lists and list views, then checks them by reading rows back one scalar
// at a time or by comparing exact error texts. Lists made with try_new go through validation,
// while new_unchecked lets damaged offsets reach the code that reads or converts them. The
// conversion tests go from list to view, from view to list and through a view rebuild, and compare
// components as well as rows. The plug-in tests serialize a list's metadata and build the list
// again from that and its children.
template <class T>
ArrayRef values(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

std::vector<int32_t> iota(int32_t n) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < n; ++i) out.push_back(i);
  return out;
}

template <class T>
std::vector<int64_t> ints(const ArrayRef& array) {
  // T must be the array's own element type; the int64_t result lets one expected vector type serve
  // every width.
  ExecutionCtx ctx(array_library_session());
  PrimitiveArray p = *to_primitive(array, ctx);
  std::vector<int64_t> out;
  for (T v : p.as_slice<T>()) out.push_back(static_cast<int64_t>(v));
  return out;
}

// Row i as the ints of its list, or none for a null row.
std::vector<std::optional<std::vector<int64_t>>> rows_of(const ArrayRef& lists) {
  ExecutionCtx ctx(array_library_session());
  std::vector<std::optional<std::vector<int64_t>>> out;
  for (uint64_t i = 0; i < lists.len(); ++i) {
    const Scalar row = *lists.scalar_at(i, ctx);
    const std::optional<std::vector<Scalar>> elements = row.as_list().elements();
    // A null row has no element vector, whereas an empty list has one of length zero. Keeping the
    // two apart here is what lets the tests tell them apart.
    if (!elements) {
      out.push_back(std::nullopt);
      continue;
    }
    std::vector<int64_t> list;
    // The dereference requires each element to be a non-null integer that fits int64_t.
    for (const Scalar& e : *elements) list.push_back(*e.as_primitive().as_i64());
    out.push_back(list);
  }
  return out;
}

// Folding success into the text "ok" lets one expected string cover both outcomes.
std::string error_of(TarnelResult<ListArray> r) { return r.ok() ? "ok" : r.error().to_string(); }

// Validation checks kinds and texts in a fixed order, reading only lengths,
// types and the offsets' statistics.
TEST(ListArray, ComponentsAreChecked) {
  // Validation looks only at how many elements there are, so a run from 0 to n - 1 is enough.
  const auto elements = [](int32_t n) { return values<int32_t>(iota(n)); };
  const auto rows = [](std::initializer_list<bool> bits) {
    return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
  };
  struct Case {
    const char* name;
    ArrayRef elements;
    ArrayRef offsets;
    Validity validity;
    std::string error;
  };
  // Several inputs break two rules at once and so pin the order of the checks. Empty float offsets
  // report the missing offset, not the type, and {-3, 1} as i8 over 300 elements reports the
  // minimum, not the fit. The upper bound in the minimum's message is the largest offset, hence
  // [0, 2] for {-1, 2}. The fit is judged by element count: u8 is refused for 300 elements
  // although the largest offset is 5. Three offsets make two rows, so a validity of three is too
  // long.
  const std::vector<Case> cases = {
      {"no rows", elements(0), values<int32_t>({0}), Validity::non_nullable(), "ok"},
      {"valid", elements(4), values<int32_t>({0, 2, 4}), Validity::non_nullable(), "ok"},
      {"an empty middle row", elements(5), values<int32_t>({0, 2, 2, 5}), Validity::non_nullable(), "ok"},
      {"first row inside the elements", elements(5), values<int32_t>({3, 5}), Validity::non_nullable(), "ok"},
      {"no offsets", elements(4), values<int32_t>({}), Validity::non_nullable(),
       "Invalid argument error: Offsets must have at least one element, [0] for an empty list"},
      {"no offsets before a bad type", elements(4), values<float>({}), Validity::non_nullable(),
       "Invalid argument error: Offsets must have at least one element, [0] for an empty list"},
      {"float offsets", elements(4), values<float>({0, 1}), Validity::non_nullable(),
       "Invalid argument error: offsets have invalid type f32"},
      {"nullable offsets without nulls", elements(4), values<int32_t>({0, 1}, Validity::all_valid()),
       Validity::non_nullable(), "Invalid argument error: offsets have invalid type i32?"},
      {"unsorted", elements(4), values<int32_t>({0, 2, 1}), Validity::non_nullable(),
       "Invalid argument error: offsets must be sorted"},
      {"negative minimum", elements(5), values<int32_t>({-1, 2}), Validity::non_nullable(),
       "Invalid argument error: offsets minimum -1 outside valid range [0, 2]"},
      {"past the elements", elements(2), values<uint32_t>({0, 3}), Validity::non_nullable(),
       "Invalid argument error: Max offset 3 is beyond the length of the elements array 2"},
      {"up to the elements", elements(3), values<uint32_t>({0, 3}), Validity::non_nullable(), "ok"},
      {"u8 cannot address 300 elements", elements(300), values<uint8_t>({0, 5}), Validity::non_nullable(),
       "Other error: Offsets type u8 must be able to fit elements length 300"},
      {"u16 can", elements(300), values<uint16_t>({0, 5}), Validity::non_nullable(), "ok"},
      {"the minimum before the fit", elements(300), values<int8_t>({-3, 1}), Validity::non_nullable(),
       "Invalid argument error: offsets minimum -3 outside valid range [0, 1]"},
      {"validity of another length", elements(2), values<int32_t>({0, 1, 2}), rows({true, false, true}),
       "Invalid argument error: validity with size 3 does not match array size 2"},
      {"all invalid", elements(2), values<int32_t>({0, 1, 2}), Validity::all_invalid(), "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(ListArray::try_new(c.elements, c.offsets, c.validity, test::LibraryCtx())), c.error);
  }
}

// Cached statistics answer instead of the values: offsets whose set says
// they are unsorted are refused without being read.
TEST(ListArray, ValidationReadsTheOffsetsStatistics) {
  // The values are in fact sorted; only the statistic planted on the next line says otherwise, so
  // a refusal shows that the statistic was consulted.
  const ArrayRef offsets = values<int32_t>({0, 1, 2});
  offsets.statistics().set(Stat::IsSorted, StatValue::exact(Scalar::from_bool(false)));
  EXPECT_EQ(error_of(ListArray::try_new(values<int32_t>(iota(2)), offsets, Validity::non_nullable(), test::LibraryCtx())),
            "Invalid argument error: offsets must be sorted");
  const ArrayRef fresh = values<uint16_t>({0, 2, 4});
  ASSERT_EQ(error_of(ListArray::try_new(values<int32_t>(iota(4)), fresh, Validity::non_nullable(), test::LibraryCtx())), "ok");
  // Computed once, then kept for the next validation.
  EXPECT_TRUE(fresh.statistics().get(Stat::Max).has_value());
}

TEST(ListArray, SlotsMustMatchTheRecord) {
  const ListArray list = *ListArray::try_new(values<int32_t>(iota(4)), values<int32_t>({0, 2, 4}),
                                             Validity::non_nullable(), test::LibraryCtx());
  // Takes the slots of a valid list and varies the length, dtype or slot count, one at a time, so
  // each error has a single cause. The slots come by value, which leaves the list itself
  // unchanged.
  auto wrap = [&](ArraySlots slots, uint64_t len, DType dtype) {
    TarnelResult<ArrayRef> r =
        try_from_parts<List>(ArrayParts<List>{ListData{}, std::move(dtype), len, std::move(slots), std::nullopt});
    return r.ok() ? std::string("ok") : r.error().to_string();
  };
  const ArraySlots& slots = list.array().slots();
  EXPECT_EQ(wrap(slots, 2, list.dtype()), "ok");
  // Three offsets describe two rows, so an outer length of 3 contradicts the slots.
  EXPECT_EQ(wrap(slots, 3, list.dtype()), "Other error: ListArray length 2 does not match outer length 3");
  EXPECT_EQ(wrap(slots, 2, DType::list(DType::primitive(PType::I64, N), N)),
            "Other error: ListArray dtype list(i32) does not match outer dtype list(i64)");
  // Dropping the last slot is an error even for a non-nullable list: the slot count is always
  // three.
  EXPECT_EQ(wrap(ArraySlots(slots.begin(), slots.begin() + 2), 2, list.dtype()),
            "Other error: ListArray expected 3 slots, found 2");
}

TEST(ListArray, RowsAndOffsets) {
  // The rows are [2, 3], [] and [4 to 8]. Elements 0, 1 and 9 lie outside every row.
  const ListArray list = *ListArray::try_new(values<int32_t>(iota(10)), values<uint16_t>({2, 4, 4, 9}),
                                             Validity::non_nullable(), test::LibraryCtx());
  ExecutionCtx ctx(array_library_session());
  EXPECT_EQ(list.offset_at(0, ctx).value(), 2u);
  EXPECT_EQ(list.offset_at(2, ctx).value(), 4u);
  // Three rows have four offsets, so index 3, equal to the row count, is still valid and gives the
  // end of the last row. Index 4 is the first one refused.
  EXPECT_EQ(list.offset_at(3, ctx).value(), 9u);
  EXPECT_EQ(list.offset_at(4, ctx).error().to_string(), "Other error: Index 4 out of bounds 0..=3");
  using Rows = std::vector<std::optional<std::vector<int64_t>>>;
  EXPECT_EQ(rows_of(list.array()), (Rows{std::vector<int64_t>{2, 3}, std::vector<int64_t>{}, std::vector<int64_t>{4, 5, 6, 7, 8}}));

  // A slice keeps the elements and cuts the offsets.
  TarnelResult<ArrayRef> sliced = list.array().slice(1, 3);
  ASSERT_TRUE(sliced.ok());
  EXPECT_TRUE(sliced->is<List>());
  EXPECT_EQ(rows_of(*sliced), (Rows{std::vector<int64_t>{}, std::vector<int64_t>{4, 5, 6, 7, 8}}));
  // Slicing the full range returns the very same array, not an equal copy.
  EXPECT_TRUE(list.array().slice(0, 3)->ptr_eq(list.array()));
}

// Offsets and sizes held in another encoding are read one scalar at a time;
// a negative one (only a file holds it) is an error there too, never a stop.
TEST(ListArray, NegativeOffsetsOfAnyEncodingAreErrors) {
  ExecutionCtx ctx(array_library_session());
  // The constant has length 3, which makes two rows when used as list offsets and three rows when
  // used as view offsets and sizes.
  const ArrayRef minus_one = ConstantArray::make(Scalar::primitive<int8_t>(-1, Nullability::NonNullable), 3);
  const ListArray list = ListArray::new_unchecked(values<int32_t>(iota(4)), minus_one, Validity::non_nullable());
  EXPECT_EQ(list.offset_at(1, ctx).error().to_string(), "Other error: offset value does not fit in usize");
  const ListViewArray view = ListViewArray::new_unchecked(values<int32_t>(iota(4)), minus_one, minus_one,
                                                          Validity::non_nullable());
  // A view differs from a list here: reading the offset or size succeeds and turns -1 into the
  // largest uint64_t.
  for (const TarnelResult<uint64_t>& read : {view.offset_at(1, ctx), view.size_at(1, ctx)}) {
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    EXPECT_EQ(*read, UINT64_MAX);  // past every element, as a primitive -1 reads
  }
  // The failure comes once the offset and size are used to select elements. Added as uint64_t, the
  // two would wrap to 2^64 - 2, still far past the four elements.
  EXPECT_FALSE(view.list_elements_at(1, ctx).ok());
}

TEST(ListConversion, ListToListView) {
  ExecutionCtx ctx(array_library_session());
  const ListArray list = *ListArray::try_new(values<int32_t>(iota(12)), values<uint32_t>({3, 5, 9}),
                                             Validity::non_nullable(), test::LibraryCtx());
  // A list has one more offset than rows, while a view has one offset and one size per row.
  // Offsets {3, 5, 9} become offsets {0, 2} and sizes {5 - 3, 9 - 5} = {2, 4}, over elements cut
  // down to 3 to 8.
  TarnelResult<ListViewArray> view = list_view_from_list(list, ctx);
  ASSERT_TRUE(view.ok()) << view.error().to_string();
  EXPECT_TRUE(view->is_zero_copy_to_list());
  EXPECT_EQ(ints<int32_t>(view->elements()), (std::vector<int64_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ints<uint32_t>(view->offsets()), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(ints<uint32_t>(view->sizes()), (std::vector<int64_t>{2, 4}));

  // Executing the list is the same conversion.
  TarnelResult<Canonical> canonical = Canonical::execute(list.array(), ctx);
  ASSERT_TRUE(canonical.ok());
  EXPECT_EQ(canonical->kind(), CanonicalKind::List);
  EXPECT_EQ(rows_of(canonical->array()), rows_of(list.array()));

  // A list without rows still needs its single offset 0. Validity::all_valid() makes the list
  // nullable, and the dtype check below requires the conversion to keep that.
  const ListArray empty = *ListArray::try_new(values<int32_t>({}), values<int8_t>({0}), Validity::all_valid(), test::LibraryCtx());
  TarnelResult<ListViewArray> empty_view = list_view_from_list(empty, ctx);
  ASSERT_TRUE(empty_view.ok());
  EXPECT_EQ(empty_view->len(), 0u);
  EXPECT_EQ(empty_view->dtype(), empty.dtype());
}

TEST(ListConversion, DecreasingOffsetsAreAnErrorNotAHugeSize) {
  ExecutionCtx ctx(array_library_session());
  // Built without checks, as a damaged file could deliver it.
  const ListArray bad = ListArray::new_unchecked(values<int32_t>(iota(6)), values<uint8_t>({0, 4, 2, 6}),
                                                 Validity::non_nullable());
  // The step from 0 to 4 is fine, so the error names the next pair. Row 1 would have size 2 - 4,
  // which wraps to 254 in u8.
  TarnelResult<ListViewArray> view = list_view_from_list(bad, ctx);
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error().to_string(),
            "Other error: list offsets must not decrease: offsets[1] = 4 > offsets[2] = 2");
}

TEST(ListConversion, ListViewToList) {
  ExecutionCtx ctx(array_library_session());
  // Row 0 is elements 4 and 5, row 1 is elements 0 to 2, and element 3 belongs to no row. A list
  // needs its rows back to back and in order, so the elements have to be rearranged to {4, 5, 0,
  // 1, 2}.
  const ListViewArray view = *ListViewArray::try_new(values<int32_t>(iota(6)), values<uint16_t>({4, 0}),
                                                     values<uint16_t>({2, 3}), Validity::non_nullable(), test::LibraryCtx());
  TarnelResult<ListArray> list = list_from_list_view(view, ctx);
  ASSERT_TRUE(list.ok()) << list.error().to_string();
  EXPECT_EQ(ints<int32_t>(list->elements()), (std::vector<int64_t>{4, 5, 0, 1, 2}));
  // The u16 offsets of the view come out as u32, here 0, 2, 2 + 3 = 5.
  EXPECT_EQ(list->offsets().dtype(), DType::primitive(PType::U32, N));
  EXPECT_EQ(ints<uint32_t>(list->offsets()), (std::vector<int64_t>{0, 2, 5}));
  EXPECT_EQ(rows_of(list->array()), rows_of(view.array()));

  const ListViewArray empty = *ListViewArray::try_new(values<int32_t>({}), values<int64_t>({}), values<int64_t>({}),
                                                      Validity::non_nullable(), test::LibraryCtx());
  TarnelResult<ListArray> empty_list = list_from_list_view(empty, ctx);
  ASSERT_TRUE(empty_list.ok());
  // Zero view offsets turn into one list offset, since a list is never without one. It keeps the
  // i64 type of the view.
  EXPECT_EQ(ints<int64_t>(empty_list->offsets()), (std::vector<int64_t>{0}));
}

TEST(ListViewRebuild, NullListsComeOutEmpty) {
  ExecutionCtx ctx(array_library_session());
  const Validity validity =
      Validity::from_array(BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array());
  // Row 1 is null but claims seven elements, 2 to 8. The rebuild drops them and gives the row size
  // 0, so row 2, formerly at offset 9, moves to offset 2 right behind row 0.
  const ListViewArray view = *ListViewArray::try_new(values<int32_t>(iota(10)), values<int8_t>({0, 2, 9}),
                                                     values<int8_t>({2, 7, 1}), validity, test::LibraryCtx());
  TarnelResult<ListViewArray> rebuilt = view.rebuild(ListViewRebuildMode::MakeExact, ctx);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  EXPECT_TRUE(rebuilt->is_zero_copy_to_list());
  // The i8 offsets are widened to i32 while the sizes below stay i8.
  EXPECT_EQ(rebuilt->offsets().dtype(), DType::primitive(PType::I32, N));
  EXPECT_EQ(ints<int32_t>(rebuilt->offsets()), (std::vector<int64_t>{0, 2, 2}));
  EXPECT_EQ(ints<int8_t>(rebuilt->sizes()), (std::vector<int64_t>{2, 0, 1}));
  EXPECT_EQ(ints<int32_t>(rebuilt->elements()), (std::vector<int64_t>{0, 1, 9}));
  // Rows are equal before and after because a null row reads as null whatever its size.
  EXPECT_EQ(rows_of(rebuilt->array()), rows_of(view.array()));
}

// ---- The plug-in -------------------------------------------------------------------

TarnelResult<ArrayRef> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                             std::vector<ArrayRef> children) {
  // Every test of deserialize goes through here with an empty session, so the result depends only
  // on the dtype, length, metadata and children passed in.
  return array_plugin<ListPlugin>().deserialize(dtype, len, metadata, {}, ArrayChildrenVec(std::move(children)),
                                                TarnelSession::empty());
}

TEST(ListPlugin, MetadataAndRebuild) {
  const ListArray list = *ListArray::try_new(values<int32_t>(iota(5)), values<uint32_t>({0, 2, 5}),
                                             Validity::non_nullable(), test::LibraryCtx());
  const std::vector<uint8_t> metadata = array_plugin<ListPlugin>().serialize_metadata(list.array()).value();
  EXPECT_EQ(metadata, (std::vector<uint8_t>{0x08, 0x05, 0x10, 0x02}));
  // Two children, elements and offsets, are enough for a non-nullable list.
  TarnelResult<ArrayRef> rebuilt = build(list.dtype(), 2, metadata, {list.elements(), list.offsets()});
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  EXPECT_EQ(rows_of(*rebuilt), rows_of(list.array()));

  const ListArray empty = *ListArray::try_new(values<int32_t>({}), values<uint8_t>({0}), Validity::non_nullable(), test::LibraryCtx());
  // With no elements and u8 offsets, the metadata is zero bytes long.
  EXPECT_TRUE(array_plugin<ListPlugin>().serialize_metadata(empty.array())->empty());

  auto error = [](TarnelResult<ArrayRef> r) { return r.ok() ? std::string("ok") : r.error().to_string(); };
  // An unknown offsets type reads as u8, whose child then does not match.
  const std::vector<uint8_t> unknown = {0x08, 0x05, 0x10, 99};
  // The child passed here holds u8 offsets, the very type the fallback assumes, so the build
  // succeeds.
  EXPECT_EQ(error(build(list.dtype(), 2, unknown, {list.elements(), values<uint8_t>({0, 2, 5})})), "ok");
  EXPECT_EQ(error(build(list.dtype(), 2, metadata, {list.elements(), list.offsets(), list.offsets(), list.offsets()})),
            "Other error: Expected 2 or 3 children, got 4");
  // The metadata and children are those of a valid list, which leaves the struct dtype as the only
  // reason to refuse.
  const DType strct =
      DType::struct_(StructFields::from_dtypes(FieldNames({"a"}), {DType::primitive(PType::I32, N)}), N);
  EXPECT_EQ(error(build(strct, 2, metadata, {list.elements(), list.offsets()})),
            "Other error: Expected List dtype, got " + to_debug_string(strct));
  // Offsets that run backwards are refused, even when the file's statistics say otherwise.
  const ArrayRef backwards = values<uint32_t>({0, 4, 2});
  // The planted statistics claim sorted offsets with a maximum of 2, which would pass for five
  // elements. try_new believes such cached values, as an earlier test shows, but deserialize has
  // to judge the offsets {0, 4, 2} themselves.
  backwards.statistics().set(Stat::IsSorted, StatValue::exact(Scalar::from_bool(true)));
  backwards.statistics().set(Stat::Max, StatValue::exact(Scalar::from_u32(2)));
  EXPECT_EQ(error(build(list.dtype(), 2, metadata, {list.elements(), backwards})),
            "Invalid argument error: offsets must be sorted");
}

}  // namespace
}  // namespace tarnel
