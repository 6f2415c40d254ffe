// Canonical and columnar forms: recognition, execution, extraction, empties.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/canonical/nested_executors.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/dtypes.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

// Checks how arrays are recognised as canonical, executed into canonical form, unwrapped to a
// concrete type, built empty for a type, and compacted. Tests that execute pass an ExecutionCtx
// made from the library session, while recognition and the empty forms need none. Identity checks
// with ptr_eq separate an array that was handed back as it was from one that was rebuilt with the
// same values.
ArrayRef ints(std::initializer_list<int32_t> values) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::non_nullable()).into_array();
}

TEST(Canonical, RecognisesWithoutExecuting) {
  const ArrayRef a = ints({1, 2});
  std::optional<Canonical> canonical = Canonical::try_from_array(a);
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(canonical->kind(), CanonicalKind::Primitive);
  // Recognition wraps the given array itself; a rebuilt copy with equal values would fail here.
  EXPECT_TRUE(canonical->array().ptr_eq(a));

  // Four rows of the value 3 in constant encoding. This form is not canonical, but Columnar
  // accepts it next to the canonical ones.
  const ArrayRef constant = ConstantArray::new_u8(3, 4);
  EXPECT_FALSE(constant.is_canonical());
  EXPECT_FALSE(Canonical::try_from_array(constant).has_value());
  std::optional<Columnar> columnar = Columnar::try_from_array(constant);
  ASSERT_TRUE(columnar.has_value());
  EXPECT_TRUE(columnar->is_constant());
  EXPECT_EQ(Columnar::try_from_array(a)->kind(), Columnar::Kind::Canonical);
}

TEST(Canonical, ExecutorsKeepTheWantedTypeAndExecuteOthers) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef a = ints({1, 2});
  auto same = to_primitive(a, ctx);
  ASSERT_TRUE(same.ok());
  // An array already in the wanted form comes back unchanged, so converting it again costs no
  // copy.
  EXPECT_TRUE(same->array().ptr_eq(a));

  // The constant has to be written out to become primitive. The length stays 4 and the last row
  // still reads 3u8.
  auto expanded = to_primitive(ConstantArray::new_u8(3, 4), ctx);
  ASSERT_TRUE(expanded.ok()) << expanded.error().to_string();
  EXPECT_EQ(expanded->len(), 4u);
  EXPECT_EQ(expanded->array().scalar_at(3, test::LibraryCtx())->to_string(), "3u8");

  auto columnar = Columnar::execute(ConstantArray::new_u8(3, 4), ctx);
  ASSERT_TRUE(columnar.ok());
  // Executing to columnar form may stop at a constant, unlike to_primitive above, which expands
  // it.
  EXPECT_TRUE(columnar->is_constant());
}

TEST(Canonical, NestedExecutorsKeepTheirFormAndExpandConstants) {
  ExecutionCtx ctx(array_library_session());
  using Executor = TarnelResult<ArrayRef> (*)(ArrayRef, ExecutionCtx&);
  const int64_t raw[] = {1, 2};
  const ArrayRef decimals = DecimalArray::new_unchecked(Buffer<int64_t>::copy_from(std::span<const int64_t>(raw)),
                                                       DecimalDType(10, 2), Validity::non_nullable());
  // A one-element list holding 7, used below as the repeated value of a constant array.
  const Scalar list = Scalar::list(DType::primitive(PType::I32, Nullability::NonNullable), {Scalar::from_i32(7)},
                                   Nullability::NonNullable);
  struct Case {
    const char* name;
    Executor run;
    ArrayRef input;
    // True when the executor must return the input array itself, false when it must build a new
    // one.
    bool same;
    // Encoding expected of the result, which shows that a constant did not pass through
    // unexpanded.
    Id encoding;
  };
  const Case cases[] = {
      {"decimal kept", &to_decimal, decimals, true, Id("tarnel.decimal")},
      {"decimal constant expanded", &to_decimal,
       ConstantArray::make(Scalar::decimal(DecimalValue(int64_t{5}), DecimalDType(10, 2), Nullability::NonNullable), 3),
       false, Id("tarnel.decimal")},
      {"list constant as list view", &to_listview, ConstantArray::make(list, 2), false, Id("tarnel.listview")},
      {"variant kept", &to_variant, *VariantArray::empty(DType::variant(Nullability::Nullable)), true,
       Id("tarnel.variant")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = c.run(c.input, ctx);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->ptr_eq(c.input), c.same);
    EXPECT_EQ(out->encoding_id(), c.encoding);
    // Expansion must keep the row count, for example 3 rows for the decimal constant and 2 for the
    // list constant.
    EXPECT_EQ(out->len(), c.input.len());
  }
  // A bool array cannot become a fixed-size list, and this ends the process with code 101 instead
  // of returning an error, so the call runs in a death test. The pattern is a regular expression,
  // hence the escaped parenthesis, and it stops before the array's debug text.
  EXPECT_EXIT((void)to_fixed_size_list(BoolArray::from_bools({true}, Validity::non_nullable()).into_array(), ctx),
              ::testing::ExitedWithCode(101), "^Other error: Cannot unwrap FixedSizeListArray from Bool\\(");
}

TEST(Canonical, ExtractingAnotherVariantStops) {
  const ArrayRef bools = BoolArray::from_bools({true}, Validity::non_nullable()).into_array();
  Canonical canonical = *Canonical::try_from_array(bools);
  // The whole debug form of the array, its data included.
  const std::string form =
      "Bool(Array { encoding: Id(\"tarnel.bool\"), dtype: Bool(NonNullable), len: 1, data: ArrayData { encoding: "
      "Id(\"tarnel.bool\"), inner: BoolData { bits: BufferHandle(Host(Buffer<u8> { length: 1, alignment: "
      "Alignment(1), as_slice: [1] })), meta: BitBufferMeta { offset: 0, len: 1 } } } })";
  EXPECT_EQ(to_debug_string(canonical), form);
  // Each extraction works on a temporary copy, so canonical is still whole for the lines that
  // follow. The message ends with the debug form checked just above.
  EXPECT_STOPS((void)Canonical(canonical).into_primitive(), "Other error: Cannot unwrap PrimitiveArray from " + form);
  // For a list view the message uses the name ListArray, not the name of the method.
  EXPECT_STOPS((void)Canonical(canonical).into_listview(), "Other error: Cannot unwrap ListArray from " + form);
  EXPECT_EQ(Canonical(canonical).into_bool().len(), 1u);
}

TEST(Canonical, EmptyPrimitivesAreAlignedToTheirWidth) {
  struct Case {
    PType ptype;
    // Expected alignment in bytes, equal to the width of one value of the type.
    uint64_t alignment;
  };
  for (Case c : {Case{PType::U8, 1}, Case{PType::I16, 2}, Case{PType::F16, 2}, Case{PType::I32, 4},
                 Case{PType::F32, 4}, Case{PType::U64, 8}, Case{PType::F64, 8}}) {
    auto empty = Canonical::empty(DType::primitive(c.ptype, Y));
    ASSERT_TRUE(empty.ok()) << ptype_name(c.ptype);
    EXPECT_EQ(empty->kind(), CanonicalKind::Primitive);
    const ArrayRef& a = empty->array();
    EXPECT_EQ(a.len(), 0u);
    EXPECT_EQ(a.dtype(), DType::primitive(c.ptype, Y));
    // A nullable type without rows gets the all-valid form, not a validity array of length zero.
    EXPECT_EQ(a.validity()->kind(), Validity::Kind::AllValid);
    // Alignment is read from the buffer itself, because even a buffer without bytes must carry the
    // alignment of its type.
    EXPECT_EQ(a.vtable().buffer_handles(a)[0].as_host()->alignment().bytes(), c.alignment) << ptype_name(c.ptype);
  }
  // The validity follows the nullability of the type: the same empty array without nulls allowed
  // is NonNullable, not AllValid.
  EXPECT_EQ(Canonical::empty(DType::primitive(PType::I32, N))->array().validity()->kind(),
            Validity::Kind::NonNullable);
}

TEST(Canonical, EmptyOfNestedAndTextTypes) {
  const DType text = DType::utf8(Y);
  auto strings = Canonical::empty(text);
  ASSERT_TRUE(strings.ok());
  EXPECT_EQ(strings->kind(), CanonicalKind::VarBinView);
  const ArrayRef& views = strings->array();
  EXPECT_EQ(views.vtable().buffer_names(views), std::vector<std::string>{"views"});
  // Views are aligned to 16 bytes, whatever the length of the strings.
  EXPECT_EQ(views.vtable().buffer_handles(views)[0].as_host()->alignment().bytes(), 16u);

  // One field is nullable and one is not, so comparing the whole dtype below also checks that each
  // field keeps its own nullability.
  const DType record = DType::struct_(
      StructFields::from_dtypes(FieldNames({"a", "b"}), {DType::boolean(N), DType::utf8(Y)}), N);
  auto fields = Canonical::empty(record);
  ASSERT_TRUE(fields.ok()) << fields.error().to_string();
  EXPECT_EQ(fields->kind(), CanonicalKind::Struct);
  EXPECT_EQ(fields->array().dtype(), record);
  EXPECT_EQ(fields->array().len(), 0u);
  // The fields of an empty struct are themselves empty canonical arrays, so code that descends
  // into them needs no special case.
  for (const ArrayRef& child : fields->array().children()) {
    EXPECT_EQ(child.len(), 0u);
    EXPECT_TRUE(child.is_canonical());
  }

  // Lists: a list view with u8 offsets and sizes; a fixed-size list keeps its size.
  auto lists = Canonical::empty(DType::list(text, Y));
  ASSERT_TRUE(lists.ok()) << lists.error().to_string();
  EXPECT_EQ(lists->kind(), CanonicalKind::List);
  // The List kind is stored as a list view, so from_array must find one here; the dereference
  // relies on it.
  const ListViewArray list_view = *ListViewArray::from_array(lists->array());
  EXPECT_EQ(list_view.offsets().dtype(), DType::primitive(PType::U8, N));
  // Offsets and sizes are non-nullable even though the list type is nullable; nulls belong to the
  // list's own validity.
  EXPECT_EQ(list_view.sizes().dtype(), DType::primitive(PType::U8, N));
  EXPECT_EQ(list_view.elements().dtype(), text);
  auto fixed = Canonical::empty(DType::fixed_size_list(DType::boolean(N), 3, N));
  ASSERT_TRUE(fixed.ok()) << fixed.error().to_string();
  EXPECT_EQ(fixed->kind(), CanonicalKind::FixedSizeList);
  EXPECT_EQ(fixed->array().len(), 0u);
  EXPECT_EQ(fixed->array().dtype(), DType::fixed_size_list(DType::boolean(N), 3, N));

  auto null = Canonical::empty(DType::null());
  ASSERT_TRUE(null.ok());
  EXPECT_EQ(null->kind(), CanonicalKind::Null);
  // A null array is all invalid even with no rows, unlike the empty nullable primitives, which are
  // all valid.
  EXPECT_EQ(null->array().validity()->kind(), Validity::Kind::AllInvalid);
}

TEST(Canonical, EmptyVariantHasNoRows) {
  auto variant = Canonical::empty(DType::variant(Y));
  ASSERT_TRUE(variant.ok()) << variant.error().to_string();
  EXPECT_EQ(variant->kind(), CanonicalKind::Variant);
  EXPECT_EQ(variant->array().len(), 0u);
  EXPECT_EQ(variant->array().dtype(), DType::variant(Y));
}

TEST(Canonical, BitBufferOfNonNullableBools) {
  ExecutionCtx ctx(array_library_session());
  auto bits = execute_to_bit_buffer(BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array(), ctx);
  ASSERT_TRUE(bits.ok());
  EXPECT_EQ(bits->len(), 3u);
  EXPECT_TRUE(bits->value(0));
  EXPECT_FALSE(bits->value(1));

  // No value is null here, but the type allows nulls. That alone makes the call stop, so callers
  // must check the dtype and not the null count.
  const ArrayRef nullable = BoolArray::from_bools({true}, Validity::all_valid()).into_array();
  EXPECT_STOPS((void)execute_to_bit_buffer(nullable, ctx),
               "Other error: bit buffer execute only works with non-nullable bool arrays");
}

ArrayRef u8s(std::initializer_list<uint8_t> values) {
  return PrimitiveArray::from_values<uint8_t>(values, Validity::non_nullable()).into_array();
}

// Elements no row references go; every row keeps its values.
TEST(Canonical, CompactTrimsListViewsToTheElementsInUse) {
  ExecutionCtx ctx(array_library_session());
  // Each element equals its index, so the expected element lists below can be read as the index
  // range that was kept.
  const ArrayRef ten = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  struct Case {
    const char* name;
    ArrayRef view;
    std::vector<int32_t> elements;
    std::vector<uint64_t> offsets;
    // True when nothing can be trimmed and the input array itself must come back.
    bool same_array;
  };
  // The kept range runs from the smallest start to the largest end, and the start is subtracted
  // from each offset. Rows at 5 with size 1 and at 3 with size 2 cover 3 up to 6, so the offsets 5
  // and 3 become 2 and 0. In the last case the empty row at 2 still sets the start: the range is 2
  // up to 8 and the offsets become 0 and 5. Elements 2 to 6 stay although no row uses them,
  // because only the ends are cut.
  const std::vector<Case> cases = {
      {"rows over the middle, out of order", ListViewArray::new_unchecked(ten, u8s({5, 3}), u8s({1, 2}),
                                                                         Validity::non_nullable())
                                                 .into_array(),
       {3, 4, 5}, {2, 0}, false},
      {"every element used", ListViewArray::new_unchecked(ten, u8s({0, 4}), u8s({6, 6}), Validity::non_nullable())
                                 .into_array(),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 4}, true},
      {"empty rows still place the range", ListViewArray::new_unchecked(ten, u8s({2, 7}), u8s({0, 1}),
                                                                        Validity::non_nullable())
                                               .into_array(),
       {2, 3, 4, 5, 6, 7}, {0, 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto compacted = Canonical(*Canonical::try_from_array(c.view)).compact(ctx);
    ASSERT_TRUE(compacted.ok()) << compacted.error().to_string();
    // The second case overlaps, 0 up to 6 and 4 up to 10, and together covers all ten elements, so
    // no new array is made.
    EXPECT_EQ(compacted->array().ptr_eq(c.view), c.same_array);
    const ListViewArray out = *ListViewArray::from_array(compacted->array());
    std::vector<int32_t> elements;
    for (uint64_t i = 0; i < out.elements().len(); ++i) {
      elements.push_back(*out.elements().scalar_at(i, ctx)->as_primitive().typed_value<int32_t>());
    }
    EXPECT_EQ(elements, c.elements);
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i < out.len(); ++i) offsets.push_back(*out.offset_at(i, ctx));
    // Row order is kept: offsets are shifted but not sorted, so 2 may come before 0.
    EXPECT_EQ(offsets, c.offsets);
  }
  // No rows: flagged as a list's form, its elements untouched.
  const ArrayRef empty = ListViewArray::new_unchecked(ten, u8s({}), u8s({}), Validity::non_nullable()).into_array();
  // Without rows there is no smallest start or largest end to trim to, so this case takes a result
  // of its own.
  auto compacted = Canonical(*Canonical::try_from_array(empty)).compact(ctx);
  ASSERT_TRUE(compacted.ok());
  const ListViewArray out = *ListViewArray::from_array(compacted->array());
  EXPECT_TRUE(out.is_zero_copy_to_list());
  // All ten elements remain, so an empty list view can still hold on to a large elements array
  // after compacting.
  EXPECT_TRUE(out.elements().ptr_eq(ten));
}

TEST(Canonical, CompactLeavesOtherVariantsAlone) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef a = ints({1});
  auto compacted = Canonical(*Canonical::try_from_array(a)).compact(ctx);
  ASSERT_TRUE(compacted.ok());
  // A primitive array has no unused elements to drop and passes through as the same array.
  EXPECT_TRUE(compacted->array().ptr_eq(a));
}

}  // namespace
}  // namespace tarnel
