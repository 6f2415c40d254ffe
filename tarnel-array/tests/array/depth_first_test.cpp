// The pre-order walk over array trees, and the list-like matcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/array/array/matchers.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Checks the order in which an array tree is walked and which encodings count as list-like.
// Helpers build int32 leaves and struct nodes, and walk collects the record address of each
// visited node, so two nodes with equal contents cannot be confused. The list-like check is given
// real list arrays and a constant that merely has a list type.
ArrayRef i32s(std::vector<int32_t> v) {
  return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(v), Validity::non_nullable()).into_array();
}

ArrayRef record(std::vector<ArrayRef> fields, std::vector<FieldName> names) {
  std::vector<DType> dtypes;
  for (const ArrayRef& f : fields) dtypes.push_back(f.dtype());
  // The struct takes its length from the first field, so there must be at least one and all should
  // be equally long. It is read before fields is moved from in the call below.
  const uint64_t len = fields.front().len();
  return StructArray::new_unchecked_with_fields(std::move(fields),
                                                StructFields::from_dtypes(FieldNames(std::move(names)), dtypes), len,
                                                Validity::non_nullable());
}

// The records of the nodes in walk order.
std::vector<const ArrayData*> walk(const ArrayRef& root) {
  std::vector<const ArrayData*> out;
  // The collected addresses outlive each yielded reference because the caller's root keeps the
  // whole tree alive.
  DepthFirstArrayIterator it(root);
  while (std::optional<ArrayRef> node = it.next()) out.push_back(&node->record());
  return out;
}

TEST(DepthFirstArrayIterator, NodeThenChildrenFirstToLast) {
  const ArrayRef a = i32s({1, 2});
  const ArrayRef b = i32s({3, 4});
  const ArrayRef c = i32s({5, 6});
  const ArrayRef inner = record({b, c}, {"b", "c"});
  const ArrayRef outer = record({a, inner}, {"a", "inner"});
  // The walk enters inner before it ends: outer, a, inner, then b and c. A walk by levels would
  // give the same order here, but children visited last to first would not.
  EXPECT_EQ(walk(outer), (std::vector<const ArrayData*>{&outer.record(), &a.record(), &inner.record(), &b.record(),
                                                          &c.record()}));
  EXPECT_EQ(walk(a), (std::vector<const ArrayData*>{&a.record()}));
}

TEST(DepthFirstArrayIterator, EndsAndStaysEnded) {
  // The root is a temporary that is gone after this statement, so the iterator has to hold its own
  // reference to it.
  DepthFirstArrayIterator it(i32s({1}));
  EXPECT_TRUE(it.next().has_value());
  EXPECT_FALSE(it.next().has_value());
  EXPECT_FALSE(it.next().has_value());
}

TEST(IsListLike, ByTypeIdentityNotByLogicalType) {
  const ArrayRef elements = i32s({1, 2, 3, 4});
  // Offsets 0, 2, 4 give the rows 0 up to 2 and 2 up to 4. The view and the fixed-size list below
  // describe the same two rows.
  const ArrayRef list = ListArray::try_new(elements, i32s({0, 2, 4}), Validity::non_nullable(), test::LibraryCtx())->array();
  const ArrayRef view =
      ListViewArray::try_new(elements, i32s({0, 2}), i32s({2, 2}), Validity::non_nullable(), test::LibraryCtx())->array();
  const ArrayRef fixed = *FixedSizeListArray::try_new(elements, 2, Validity::non_nullable(), 2);
  const std::pair<ArrayRef, bool> cases[] = {
      {list, true},
      {view, true},
      {fixed, true},
      {elements, false},
      // A constant of a list value has the List type but is not a list array.
      {ConstantArray::make(*list.scalar_at(0, test::LibraryCtx()), 3), false},
  };
  for (const auto& [array, expected] : cases) EXPECT_EQ(is_list_like(array), expected) << array.encoding_id();
}

}  // namespace
}  // namespace tarnel
