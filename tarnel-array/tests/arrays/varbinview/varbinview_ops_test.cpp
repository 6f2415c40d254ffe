// The table operations of view arrays: buffers by index, the checks of an
// array handle, buffer replacement and the slice parent.
#include <gtest/gtest.h>

#include "arrays/varbin/varbin_fixtures.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::Strings;

const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);

// Two rows, each in its own data buffer.
VarBinViewArray two_buffers() {
  // Both values are longer than the 12 bytes that fit in a view, so each really refers to its data
  // buffer.
  const std::string first = "first value, longer than twelve";
  const std::string second = "second value, longer than twelve";
  const uint8_t* p1 = reinterpret_cast<const uint8_t*>(first.data());
  const uint8_t* p2 = reinterpret_cast<const uint8_t*>(second.data());
  // The views are built by hand because each must name a chosen buffer, 0 for the first row and 1
  // for the second. The strings supply the lengths and prefixes here and the buffer contents
  // below, so the two agree.
  Buffer<BinaryView> views = Buffer<BinaryView>::copy_from(
      {BinaryView::make_ref(static_cast<uint32_t>(first.size()), p1, 0, 0),
       BinaryView::make_ref(static_cast<uint32_t>(second.size()), p2, 1, 0)});
  ExecutionCtx ctx(array_library_session());
  return *VarBinViewArray::try_new(std::move(views), {test::buffer_of(first), test::buffer_of(second)}, kUtf8,
                                   Validity::non_nullable(), ctx);
}

TEST(VarBinViewOps, BuffersByIndex) {
  const VarBinViewArray a = two_buffers();
  // Data buffers are numbered first and the views come last, at the index equal to the number of
  // data buffers, here 2. The names, the handles and `with_buffers` all follow this order.
  EXPECT_EQ(a.buffer_name(0), "buffer_0");
  EXPECT_EQ(a.buffer_name(1), "buffer_1");
  EXPECT_EQ(a.buffer_name(2), "views");
  EXPECT_EQ(a.array().vtable().buffer_names(a.array()), (std::vector<std::string>{"buffer_0", "buffer_1", "views"}));
  // Handles share the stored bytes.
  EXPECT_EQ(a.buffer(2).expect_host().data(), a.views_handle().expect_host().data());
  EXPECT_EQ(a.buffer(1).expect_host().data(), (*a.buffers())[1].expect_host().data());
  const std::vector<BufferHandle> all = a.array().vtable().buffer_handles(a.array());
  // Two data buffers and the views make three handles.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].expect_host().data(), a.views_handle().expect_host().data());
}

TEST(VarBinViewOpsDeathTest, BufferIndexPastTheViewsStops) {
  const VarBinViewArray a = two_buffers();
  // With the views at index 2, index 3 is the first one past the end. Both calls stop the process
  // and don't return an error, so they need a death test.
  EXPECT_STOPS((void)a.buffer_name(3), "VarBinViewArray buffer_name index 3 out of bounds");
  EXPECT_STOPS((void)a.buffer(3), "VarBinViewArray buffer index 3 out of bounds");
}

TEST(VarBinViewOps, CheckSlotsInOrder) {
  const VarBinViewArray four = test::views({"a", "b", "c", "d"}, kUtf8);
  const ArrayRef bits = BoolArray::from_bools({true, true, true, true}, Validity::non_nullable()).into_array();
  struct Case {
    std::string name;
    DType dtype;
    uint64_t len;
    std::vector<ArrayRef> slots;
    std::string expected;
  };
  // The data always has four rows, and only the dtype, length and slots vary. An empty `ArrayRef`
  // is a slot without a validity array. The case with two slots is also wrong in length and dtype,
  // and the next one in both of those, so the message that comes back shows which check runs
  // first: slots, length, dtype. The last case slices the bits to 3 rows against 4.
  const Case cases[] = {
      {"valid", kUtf8, 4, {ArrayRef()}, "ok"},
      {"validity array", kUtf8Null, 4, {bits}, "ok"},
      {"two slots", DType::boolean(Nullability::NonNullable), 5, {ArrayRef(), ArrayRef()},
       "Other error: VarBinViewArray expected 1 slots, found 2"},
      {"length before dtype", DType::boolean(Nullability::NonNullable), 5, {ArrayRef()},
       "Other error: VarBinViewArray length 4 does not match outer length 5"},
      {"dtype", DType::boolean(Nullability::NonNullable), 4, {ArrayRef()},
       "Other error: VarBinViewArray dtype must be binary or utf8, got bool"},
      {"validity length", kUtf8Null, 4, {bits.slice(0, 3).value()},
       "Other error: VarBinViewArray validity length 3 does not match outer length 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = VarBinViewArray::check_slots(four.data(), c.dtype, c.len, c.slots);
    EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expected);
  }
}

TEST(VarBinViewOps, WithBuffersTakesTheLastAsViews) {
  const VarBinViewArray a = two_buffers();
  const ArrayRef& array = a.array();
  // The buffers in swapped order: each view now names the other buffer.
  std::vector<BufferHandle> swapped{a.buffer(1), a.buffer(0), a.buffer(2)};
  // The views are taken over as they are, with their old lengths and prefixes, which belong to the
  // data before the swap. For that reason the result is compared by buffer address and its strings
  // are not read.
  auto rebuilt = array.vtable().with_buffers(array, swapped);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  const VarBinViewArray r = *VarBinViewArray::from_array(*rebuilt);
  EXPECT_EQ((*r.buffers())[0].expect_host().data(), a.buffer(1).expect_host().data());
  EXPECT_EQ(r.views_handle().expect_host().data(), a.views_handle().expect_host().data());

  // With an empty list there is no last buffer to take as the views.
  EXPECT_EQ(array.vtable().with_buffers(array, {}).error().to_string(), "Other error: Expected at least 1 buffer, got 0");
  // Views for one row where the array has two.
  std::vector<BufferHandle> short_views{a.buffer(0), BufferHandle(a.views_handle().expect_host().slice(0, 16))};
  EXPECT_EQ(array.vtable().with_buffers(array, short_views).error().to_string(),
            "Other error: VarBinViewArray length 1 does not match outer length 2");
}

TEST(VarBinViewOps, SliceParents) {
  const VarBinViewArray a = test::views({"a", "a value longer than twelve", "c"}, kUtf8Null);
  const ArrayRef& child = a.array();
  // Wraps the child in a slice and asks the child to replace that parent, with 0 as its position
  // under it. An empty optional would mean that the slice stays in place.
  auto reduce = [&](uint64_t start, uint64_t end) {
    return *child.reduce_parent(SliceArray::new_unchecked(child, start, end), 0);
  };
  ASSERT_TRUE(reduce(0, 3).has_value());
  // A slice that covers all rows is replaced by the child itself.
  EXPECT_TRUE(reduce(0, 3)->ptr_eq(child));

  const std::optional<ArrayRef> empty = reduce(1, 1);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->len(), 0u);
  // An empty slice keeps the nullable type, although it has no row that could be null.
  EXPECT_EQ(empty->dtype(), kUtf8Null);

  // The end is exclusive, so this selects rows 1 and 2.
  const std::optional<ArrayRef> middle = reduce(1, 3);
  ASSERT_TRUE(middle.has_value());
  EXPECT_EQ(test::strings_of(*middle), (Strings{"a value longer than twelve", "c"}));
  EXPECT_EQ(VarBinViewArray::from_array(*middle)->buffers(), a.buffers());
}

}  // namespace
}  // namespace tarnel
