// A mask over a canonical array folds into that array while optimizing: the
// values (fields, storage) are shared and only the validity changes, so no
// mask parent is left for the executor to compute.
#include <gtest/gtest.h>

#include <functional>

#include "../struct/cast_compare_testing.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/tag_extension.hpp"

namespace tarnel {
namespace {

using namespace cast_compare_test;
using Rows = std::vector<std::string>;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

ArrayRef bits(std::initializer_list<bool> v) { return BoolArray::from_bools(v, Validity::non_nullable()).into_array(); }

ArrayRef tagged(const ArrayRef& storage) {
  return ExtensionArray::make(serde_test::tag(storage.dtype(), "t").as_extension(), storage);
}

ArrayRef pair_struct(Validity validity) {
  return *StructArray::new_unchecked(FieldNames{"a"}, {prims<int32_t>({1, 2, 3})}, 3, std::move(validity));
}

TEST(MaskParentRules, TheMaskFoldsIntoTheCanonicalArray) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef keep = bits({true, false, true});
  struct Case {
    const char* name;
    ArrayRef input;
    ArrayRef expected;  // the masked rows, built directly
    // Whether the folded array still refers to the input's values.
    std::function<bool(const ArrayRef& input, const ArrayRef& folded)> shares;
  };
  const Case cases[] = {
      {"primitive", prims<int32_t>({1, 2, 3}), prims<int32_t>({1, std::nullopt, 3}),
       [](const ArrayRef& in, const ArrayRef& out) {
         return out.data<Primitive>().buffer.as_host()->data() == in.data<Primitive>().buffer.as_host()->data();
       }},
      {"nullable primitive", prims<int32_t>({std::nullopt, 2, 3}), prims<int32_t>({std::nullopt, std::nullopt, 3}),
       [](const ArrayRef& in, const ArrayRef& out) {
         return out.data<Primitive>().buffer.as_host()->data() == in.data<Primitive>().buffer.as_host()->data();
       }},
      {"struct", pair_struct(Validity::non_nullable()), pair_struct(Validity::from_array(keep)),
       [](const ArrayRef& in, const ArrayRef& out) {
         return StructArray::from_array(out)->field(0).ptr_eq(StructArray::from_array(in)->field(0));
       }},
      {"all-invalid struct", pair_struct(Validity::all_invalid()), pair_struct(Validity::all_invalid()),
       [](const ArrayRef& in, const ArrayRef& out) {
         return StructArray::from_array(out)->field(0).ptr_eq(StructArray::from_array(in)->field(0));
       }},
      {"null", NullArray::make(3), NullArray::make(3),
       [](const ArrayRef& in, const ArrayRef& out) { return out.ptr_eq(in); }},
      {"extension", tagged(prims<int32_t>({1, 2, 3})), tagged(prims<int32_t>({1, std::nullopt, 3})),
       [](const ArrayRef& in, const ArrayRef& out) {
         // The storage is masked lazily: a mask over the same storage.
         const ArrayRef& storage = ExtensionArray::from_array(out)->storage();
         return storage.encoding_id() == MaskFn::id() && storage.slots()[0].ptr_eq(ExtensionArray::from_array(in)->storage());
       }},
  };
  for (const Case& c : cases) {
    auto folded = mask_array(c.input, keep, &array_library_session());
    ASSERT_TRUE(folded.ok()) << c.name << ": " << folded.error().to_string();
    EXPECT_EQ(folded->encoding_id(), c.input.encoding_id()) << c.name;
    EXPECT_EQ(folded->dtype(), c.input.dtype().as_nullable()) << c.name;
    EXPECT_TRUE(c.shares(c.input, *folded)) << c.name;
    EXPECT_EQ(rows(*folded, ctx), rows(c.expected, ctx)) << c.name;
  }
}

// Masking turns a non-nullable extension into one of the same extension
// type made nullable, whose rows are null where the mask is false.
TEST(MaskParentRules, AMaskedExtensionIsNullableWhereTheMaskIsFalse) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef input = tagged(prims<int32_t>({4, 5}));
  auto folded = mask_array(input, bits({false, true}), &array_library_session());
  ASSERT_TRUE(folded.ok()) << folded.error().to_string();
  ASSERT_TRUE(folded->is<Extension>());
  EXPECT_EQ(folded->dtype(), serde_test::tag(kI32.as_nullable(), "t"));
  auto row0 = folded->scalar_at(0, ctx);
  auto row1 = folded->scalar_at(1, ctx);
  ASSERT_TRUE(row0.ok() && row1.ok());
  EXPECT_TRUE(row0->is_null());
  EXPECT_EQ(row1->to_string(), rows(input, ctx)[1]);

  // Executed without the optimizer, the mask still leaves the storage unread.
  auto executed = execute_until_canonical(*ScalarFnArray::new_mask(2, {input, bits({false, true})}), ctx);
  ASSERT_TRUE(executed.ok()) << executed.error().to_string();
  ASSERT_TRUE(executed->is<Extension>());
  EXPECT_EQ(ExtensionArray::from_array(*executed)->storage().encoding_id(), MaskFn::id());
  EXPECT_EQ(rows(*executed, ctx), rows(*folded, ctx));
}

}  // namespace
}  // namespace tarnel
