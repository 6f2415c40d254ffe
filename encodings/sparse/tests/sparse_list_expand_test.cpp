// Expanding a sparse list column: rows in order, offsets and sizes in the
// narrowest type for the elements, and the validity of fill and patches.
#include <gtest/gtest.h>

#include <string>

#include <tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp>
#include <tarnel/array/arrays/listview/listview.hpp>
#include <tarnel/array/validity/validity.hpp>

#include "sparse_test_env.hpp"

namespace tarnel::sparse_testing {
namespace {

const DType kElement = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kList = DType::list(kElement, Nullability::Nullable);

Scalar list_of(const std::vector<int32_t>& values, Nullability n = Nullability::Nullable) {
  std::vector<Scalar> elements;
  for (const int32_t v : values) elements.push_back(Scalar::primitive<int32_t>(v, Nullability::NonNullable));
  return Scalar::list(kElement, std::move(elements), n);
}

// Patch lists over `elements`, row i covering [offsets[i], offsets[i] + sizes[i]).
ArrayRef patch_lists(const std::vector<int32_t>& elements, const std::vector<uint32_t>& offsets,
                     const std::vector<uint32_t>& sizes, Validity validity) {
  return ListViewArray::new_unchecked(prim<int32_t>(elements), prim<uint32_t>(offsets), prim<uint32_t>(sizes),
                                      std::move(validity))
      .into_array();
}

std::vector<uint64_t> integers(const ArrayRef& array) {
  std::vector<uint64_t> out;
  for (const std::string& row : rows_of(array)) out.push_back(std::stoull(row));
  return out;
}

ListViewArray expand(const ArrayRef& array) {
  std::optional<ListViewArray> list = ListViewArray::from_array(test::canonical_of(array, session()));
  EXPECT_TRUE(list.has_value());
  return std::move(*list);
}

TEST(SparseListExpand, RowsFollowOneAnotherInRowOrder) {
  // Five rows of [1, 2, 3] but row 2, which holds [9].
  const ArrayRef array = sparse(prim<uint64_t>({2}), patch_lists({9}, {0}, {1}, Validity::all_valid()), 5,
                                list_of({1, 2, 3}));
  const ListViewArray out = expand(array);
  EXPECT_TRUE(out.is_zero_copy_to_list());
  EXPECT_EQ(out.offsets().dtype().as_ptype(), PType::U8);
  EXPECT_EQ(out.sizes().dtype().as_ptype(), PType::U8);
  EXPECT_EQ(integers(out.offsets()), (std::vector<uint64_t>{0, 3, 6, 7, 10}));
  EXPECT_EQ(integers(out.sizes()), (std::vector<uint64_t>{3, 3, 1, 3, 3}));
  EXPECT_EQ(integers(out.elements()), (std::vector<uint64_t>{1, 2, 3, 1, 2, 3, 9, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(out.validity().kind(), Validity::Kind::AllValid);
  EXPECT_EQ(rows_of(out.array()), rows_of(array));
}

TEST(SparseListExpand, ValidityOfFillAndPatches) {
  const Scalar null_fill = Scalar::null(kList);
  struct Case {
    std::string name;
    ArrayRef array;
    Validity::Kind kind;
    std::vector<bool> valid;  // for an Array validity
    std::vector<uint64_t> sizes;
  };
  const std::vector<Case> cases = {
      {"null fill", sparse(prim<uint64_t>({1}), patch_lists({4, 5}, {0}, {2}, Validity::all_valid()), 3, null_fill),
       Validity::Kind::Array, {false, true, false}, {0, 2, 0}},
      // Every row patched with a valid list: the bits are still kept, all set.
      {"null fill, every row patched",
       sparse(prim<uint64_t>({0, 1}), patch_lists({4, 5}, {0, 1}, {1, 1}, Validity::all_valid()), 2, null_fill),
       Validity::Kind::Array, {true, true}, {1, 1}},
      {"a null patch",
       sparse(prim<uint64_t>({0, 2}), patch_lists({4, 5}, {0, 1}, {1, 1}, test::validity_of({false, true})), 3,
              list_of({7})),
       Validity::Kind::Array, {false, true, true}, {0, 1, 1}},
      {"empty fill list",
       sparse(prim<uint64_t>({1}), patch_lists({4}, {0}, {1}, Validity::all_valid()), 3, list_of({})),
       Validity::Kind::AllValid, {}, {0, 1, 0}},
      {"non-nullable type",
       sparse(prim<uint64_t>({1}), patch_lists({4}, {0}, {1}, Validity::non_nullable()), 3,
              list_of({7, 8}, Nullability::NonNullable)),
       Validity::Kind::NonNullable, {}, {2, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListViewArray out = expand(c.array);
    const Validity validity = out.validity();
    EXPECT_EQ(validity.kind(), c.kind);
    if (c.kind == Validity::Kind::Array) {
      std::vector<bool> bits;
      for (const std::string& row : rows_of(validity.array())) bits.push_back(row == "true");
      EXPECT_EQ(bits, c.valid);
    }
    EXPECT_EQ(integers(out.sizes()), c.sizes);
    EXPECT_EQ(rows_of(out.array()), rows_of(c.array));
  }
}

// Fixed-size lists keep their collected bits the same way.
TEST(SparseListExpand, FixedSizeListsUnderANullFillKeepTheirBits) {
  const ArrayRef lists = *FixedSizeListArray::try_new(prim<int32_t>({1, 2, 3, 4}), 2, Validity::all_valid(), 2);
  const ArrayRef array = sparse(prim<uint64_t>({0, 1}), lists, 2, Scalar::null(lists.dtype()));
  const ArrayRef out = test::canonical_of(array, session());
  const Validity validity = FixedSizeListArray::validity(out);
  ASSERT_TRUE(validity.is_array());
  EXPECT_EQ(rows_of(validity.array()), (std::vector<std::string>{"true", "true"}));
  EXPECT_EQ(rows_of(out), rows_of(array));
}

// Fixed-size lists: a null row still holds its list size of default elements, the
// fill fills every gap, and lists of size 0 hold none at all.
TEST(SparseListExpand, FixedSizeListRowsAndTheirElements) {
  ExecutionCtx ctx(session());
  const ArrayRef pairs =
      *FixedSizeListArray::try_new(prim<int32_t>({1, 2, 3, 4}), 2, test::validity_of({true, false}), 2);
  const Scalar pair_fill = *FixedSizeListArray::try_new(prim<int32_t>({8, 9}), 2, Validity::all_valid(), 1)
                                .value()
                                .scalar_at(0, ctx);
  const ArrayRef empties = *FixedSizeListArray::try_new(prim<int32_t>({}), 0, test::validity_of({false}), 1);
  const struct {
    const char* name;
    ArrayRef array;
    uint64_t elements;
    std::vector<std::string> element_rows;  // empty when not checked
  } cases[] = {
      {"patches at the first and last rows", sparse(prim<uint64_t>({0, 4}), pairs, 5, pair_fill), 10,
       {"1i32", "2i32", "8i32", "9i32", "8i32", "9i32", "8i32", "9i32", "0i32", "0i32"}},
      {"size 0, null patch", sparse(prim<uint64_t>({1}), empties, 3, Scalar::null(empties.dtype())), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef out = test::canonical_of(c.array, session());
    EXPECT_EQ(FixedSizeListArray::elements(out).len(), c.elements);
    if (!c.element_rows.empty()) {
      EXPECT_EQ(rows_of(FixedSizeListArray::elements(out)), c.element_rows);
    }
    EXPECT_EQ(rows_of(out), rows_of(c.array));
  }
}

TEST(SparseListExpand, OffsetTypeFollowsTheElementsEstimate) {
  struct Case {
    uint64_t patch_elements;  // rows of the patch values' elements
    uint64_t used;            // how many of them the one patch list covers
    PType expected;
  };
  const std::vector<Case> cases = {
      {255, 254, PType::U8},    {256, 256, PType::U16},   {65535, 65534, PType::U16},
      {65536, 65536, PType::U32},
      // The builder needs one more than the elements it holds: an estimate of
      // 255 (or 65,535) that is used whole does not fit u8 (or u16).
      {255, 255, PType::U16},   {65535, 65535, PType::U32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.patch_elements) + " elements, " + std::to_string(c.used) + " used");
    std::vector<int32_t> elements(c.patch_elements, 1);
    // Two fill rows of an empty list around the patch add nothing to the estimate.
    const ArrayRef array =
        sparse(prim<uint64_t>({1}), patch_lists(elements, {0}, {static_cast<uint32_t>(c.used)}, Validity::all_valid()),
               3, list_of({}));
    const ListViewArray out = expand(array);
    EXPECT_EQ(out.offsets().dtype().as_ptype(), c.expected);
    EXPECT_EQ(out.sizes().dtype().as_ptype(), c.expected);
    EXPECT_EQ(integers(out.sizes()), (std::vector<uint64_t>{0, c.used, 0}));
  }
}

TEST(SparseListExpand, PatchListsSharingElementsWidenAtTheBuildersBound) {
  // Two patch lists over the same 128 elements: the estimate (128) says u8,
  // the elements appended decide whether it holds (a u8 builder takes 254).
  struct Case {
    uint32_t second_size;
    PType expected;
  };
  const std::vector<Case> cases = {{126, PType::U8}, {127, PType::U16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(128 + c.second_size) + " elements appended");
    const ArrayRef array = sparse(prim<uint64_t>({0, 1}),
                                  patch_lists(std::vector<int32_t>(128, 1), {0, 0}, {128, c.second_size},
                                              Validity::all_valid()),
                                  2, list_of({}));
    const ListViewArray out = expand(array);
    EXPECT_EQ(out.offsets().dtype().as_ptype(), c.expected);
    EXPECT_EQ(integers(out.offsets()), (std::vector<uint64_t>{0, 128}));
    EXPECT_EQ(out.elements().len(), 128u + c.second_size);
  }
}

}  // namespace
}  // namespace tarnel::sparse_testing
