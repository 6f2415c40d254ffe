// Canonical forms with canonical validity, and their recursive form.
#include <gtest/gtest.h>

#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical_validity.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

// Checks two conversions: one makes an array and its validity canonical, the other does the same
// for its children at every level tested here. Chunked children serve as markers, since they are
// not canonical and show whether a conversion reached them. Struct fields and list elements change
// only under the recursive form, while extension storage changes under both. The last test shows
// that view arrays pass through validation again, so bad bytes in a valid row turn into an error.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

ArrayRef ints(std::vector<int32_t> values) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::non_nullable()).array();
}

// Two chunks of one row each, so the array has length 2 and is not canonical.
ArrayRef chunked_ints() { return ChunkedArray::new_unchecked({ints({1}), ints({2})}, kI32); }

TEST(CanonicalValidity, AConstantValidityChildIsReadAsItsKind) {
  ExecutionCtx ctx(array_library_session());
  for (bool valid : {true, false}) {
    // Starting from all_valid makes the type nullable, so the validity slot can be filled with
    // another array below.
    PrimitiveArray values = PrimitiveArray::from_values<int32_t>(std::vector<int32_t>{1, 2}, Validity::all_valid());
    ArraySlots slots;
    slots.push_back(ConstantArray::new_bool(valid, 2));
    // Puts a constant boolean array where the validity child goes, unchecked, to get a primitive
    // array whose validity is still an unread array.
    ArrayRef lazy_validity = values.array().vtable().with_slots_unchecked(values.array(), std::move(slots));
    auto canonical = to_canonical_with_validity(lazy_validity, ctx);
    ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
    const ArrayRef& out = canonical->array();
    EXPECT_EQ(out.validity()->kind(), valid ? Validity::Kind::AllValid : Validity::Kind::AllInvalid);
    // AllValid leaves the validity slot empty, whereas AllInvalid needs a child there to record
    // the nulls.
    EXPECT_EQ(static_cast<bool>(out.slots()[0]), !valid);
    // The same data pointer shows that only the validity was replaced and the values were not
    // copied.
    EXPECT_EQ(PrimitiveArray::from_array(out)->buffer().expect_host().data(),
              PrimitiveArray::from_array(lazy_validity)->buffer().expect_host().data());
  }
}

TEST(CanonicalValidity, StructFieldsBecomeCanonicalOnlyRecursively) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef s = tarnel_expect(StructArray::new_unchecked(FieldNames{"a"}, {chunked_ints()}, 2, Validity::all_valid()), "s");
  auto shallow = to_canonical_with_validity(s, ctx);
  ASSERT_TRUE(shallow.ok());
  // The field keeps its chunks: the shallow form is done once the struct itself and its validity
  // are canonical.
  EXPECT_TRUE(StructArray::from_array(shallow->array())->field(0).is<Chunked>());
  auto deep = to_canonical_recursive(s, ctx);
  ASSERT_TRUE(deep.ok());
  EXPECT_TRUE(StructArray::from_array(deep->array())->field(0).is<Primitive>());
}

// Lists keep their children as they are unless asked recursively; their own
// validity becomes canonical either way.
TEST(CanonicalValidity, ListChildrenBecomeCanonicalOnlyRecursively) {
  ExecutionCtx ctx(array_library_session());
  // One valid and one null row, in separate chunks. The mix cannot collapse to a single kind, so
  // the validity stays an array and its form can be checked.
  const ArrayRef lazy_validity = ChunkedArray::new_unchecked(
      {ConstantArray::new_bool(true, 1), ConstantArray::new_bool(false, 1)}, DType::boolean(Nullability::NonNullable));
  // Both rows have offset 0 and size 1, so they view the same first element. The constant offsets
  // and sizes are further children that the recursive form must convert.
  const ArrayRef view = ListViewArray::new_unchecked(chunked_ints(), ConstantArray::new_u64(0, 2),
                                                     ConstantArray::new_u64(1, 2), Validity::from_array(lazy_validity))
                            .into_array();
  const ArrayRef fsl = FixedSizeListArray::new_(chunked_ints(), 1, Validity::from_array(lazy_validity), 2);
  for (const ArrayRef& list : {view, fsl}) {
    auto shallow = to_canonical_with_validity(list, ctx);
    ASSERT_TRUE(shallow.ok()) << shallow.error().to_string();
    EXPECT_EQ(shallow->array().dtype(), list.dtype());
    // Slot 0 holds the elements in both list forms.
    EXPECT_TRUE(shallow->array().slots()[0].is<Chunked>()) << list.encoding_id().as_str();
    auto validity = shallow->array().validity();
    ASSERT_TRUE(validity.ok() && validity->is_array());
    EXPECT_TRUE(validity->array().is_canonical());
    auto deep = to_canonical_recursive(list, ctx);
    ASSERT_TRUE(deep.ok()) << deep.error().to_string();
    for (const ArrayRef& child : deep->array().slots()) {
      // An optional child that is absent leaves an empty slot, which has no encoding to check.
      if (!child) continue;
      EXPECT_TRUE(child.is_canonical()) << list.encoding_id().as_str() << " " << child.encoding_id().as_str();
    }
  }
}

TEST(CanonicalValidity, ExtensionStorageBecomesCanonical) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef ext = ExtensionArray::make(serde_test::tag(kI32, "t").as_extension(), chunked_ints());
  // Both conversions have the same signature, so one loop can run them by pointer.
  for (auto op : {&to_canonical_with_validity, &to_canonical_recursive}) {
    auto canonical = op(ext, ctx);
    ASSERT_TRUE(canonical.ok());
    // This holds for the shallow form too, unlike struct fields and list elements.
    EXPECT_TRUE(ExtensionArray::from_array(canonical->array())->storage().is<Primitive>());
  }
}

// A view array is rebuilt through its validating constructor under the
// canonical validity: a valid row whose inlined bytes are not UTF-8 fails,
// a null row's bytes are not read.
TEST(CanonicalValidity, ViewArraysAreRebuiltThroughTheirValidation) {
  ExecutionCtx ctx(array_library_session());
  // The byte 0xff cannot occur in UTF-8. At three bytes the string fits inside the view, so no
  // data buffer is needed.
  const std::string_view bad = "ab\xff";
  // Row 0 has the bad bytes and row 1 is empty and valid, so only the validity of row 0 decides
  // the outcome.
  const Buffer<BinaryView> views = Buffer<BinaryView>::copy_from(std::vector<BinaryView>{
      BinaryView::make_view({reinterpret_cast<const uint8_t*>(bad.data()), bad.size()}, 0, 0), BinaryView::empty()});
  const auto bools = [](std::initializer_list<bool> values) {
    return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
  };
  const std::string invalid = "Invalid argument error: view at index 0: inlined bytes failed utf-8 validation";
  // The validity comes as a plain, a chunked or a constant array. Whatever its form, it has to be
  // resolved before the bytes are judged: row 0 valid gives the error, row 0 null gives ok.
  const struct {
    std::string name;
    ArrayRef validity;
    std::string expected;
  } cases[] = {
      {"a valid row", bools({true, true}), invalid},
      {"a lazy validity",
       ChunkedArray::new_unchecked({ConstantArray::new_bool(true, 1), ConstantArray::new_bool(false, 1)},
                                   DType::boolean(Nullability::NonNullable)),
       invalid},
      {"a constant true validity", ConstantArray::new_bool(true, 2), invalid},
      {"a null row", bools({false, true}), "ok"},
      {"a constant false validity", ConstantArray::new_bool(false, 2), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array =
        VarBinViewArray::new_unchecked(views, {}, DType::utf8(Nullability::Nullable), Validity::from_array(c.validity))
            .into_array();
    for (auto op : {&to_canonical_with_validity, &to_canonical_recursive}) {
      auto canonical = op(array, ctx);
      EXPECT_EQ(canonical.ok() ? "ok" : canonical.error().to_string(), c.expected);
    }
    // Recursively, a struct's view field is rebuilt the same way.
    ArrayRef s = tarnel_expect(StructArray::new_unchecked(FieldNames{"a"}, {array}, 2, Validity::non_nullable()), "s");
    auto deep = to_canonical_recursive(s, ctx);
    EXPECT_EQ(deep.ok() ? "ok" : deep.error().to_string(), c.expected);
  }
}

}  // namespace
}  // namespace tarnel
