// Struct arrays: construction and validation, the validity slot, field
// access, the rebuild from serialized parts and appends into builders.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/struct/struct_field.hpp"
#include "tarnel/array/arrays/struct/struct_plugin.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/builders/struct_builder.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/testing/dtypes.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Checks struct arrays from construction through validity, field access, rebuilding and appending.
// The layout behind many expectations is that slot 0 holds the struct's validity, possibly empty,
// and field i sits in slot i + 1. Valid inputs mostly come from make_struct; the validation tests
// hand raw slots to into_array, and into_array_unchecked lets damaged slots through so that later
// reads can be tested. Error texts are compared whole, so a changed wording fails here.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32N = DType::primitive(PType::I32, Nullability::Nullable);

ArrayRef ints(std::vector<int32_t> values) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::non_nullable()).array();
}

ArrayRef bools(std::initializer_list<bool> values) { return BoolArray::from_bools(values, Validity::non_nullable()).into_array(); }

// The default names fit two fields; a call with another number of fields has to pass its own
// names.
ArrayRef make_struct(std::vector<ArrayRef> fields, uint64_t len, Validity validity, FieldNames names = {"a", "b"}) {
  return tarnel_expect(StructArray::new_unchecked(std::move(names), std::move(fields), len, std::move(validity)),
                       "test struct");
}

TEST(StructArray, ValidityIsWrittenToTheSlotAndReadBack) {
  struct Case {
    const char* name;
    Validity written;
    bool slot_filled;
    Nullability nullability;
    Validity::Kind read;
  };
  // An empty slot serves two kinds, non-nullable and all valid, and the dtype's nullability tells
  // them apart on reading. The other two kinds need a filled slot.
  const Case cases[] = {
      {"non-nullable", Validity::non_nullable(), false, Nullability::NonNullable, Validity::Kind::NonNullable},
      {"all valid", Validity::all_valid(), false, Nullability::Nullable, Validity::Kind::AllValid},
      {"all invalid", Validity::all_invalid(), true, Nullability::Nullable, Validity::Kind::AllInvalid},
      {"array", Validity::from_array(bools({true, false, true})), true, Nullability::Nullable, Validity::Kind::Array},
  };
  for (const Case& c : cases) {
    ArrayRef s = make_struct({ints({1, 2, 3}), ints({4, 5, 6})}, 3, c.written);
    // A slot handle converts to false when it is empty.
    EXPECT_EQ(static_cast<bool>(s.slots()[0]), c.slot_filled) << c.name;
    EXPECT_EQ(s.dtype().nullability(), c.nullability) << c.name;
    EXPECT_EQ(s.validity()->kind(), c.read) << c.name;
  }
}

TEST(StructArray, AllInvalidIsAConstantFalse) {
  ArrayRef s = make_struct({ints({1, 2})}, 2, Validity::all_invalid(), {"a"});
  // All-invalid is stored as a constant false in slot 0, which is how it can be read back as its
  // own kind and not as a general array.
  EXPECT_EQ(as_constant(s.slots()[0]), Scalar::from_bool(false));
  EXPECT_TRUE(s.scalar_at(1, test::LibraryCtx())->is_null());
}

TEST(StructArray, NoFieldsStillHaveALength) {
  // With no field to take a length from, the length passed in is the only source for it.
  ArrayRef s = make_struct({}, 5, Validity::non_nullable(), FieldNames{});
  EXPECT_EQ(s.len(), 5u);
  // The validity slot is there even when it is empty and there are no fields.
  EXPECT_EQ(s.slots().size(), 1u);
  const Scalar row = s.scalar_at(4, test::LibraryCtx()).value();
  EXPECT_TRUE(row.value()->as_tuple().empty());
}

TEST(StructArray, ScalarAtGathersTheFieldValues) {
  ArrayRef s = make_struct({ints({1, 2}), ints({3, 4})}, 2, Validity::non_nullable());
  const Scalar row = s.scalar_at(1, test::LibraryCtx()).value();
  const auto& values = row.value()->as_tuple();
  ASSERT_EQ(values.size(), 2u);
  // Row 1 takes the second value of each field, 2 from {1, 2} and 4 from {3, 4}, in field order.
  // The row's tuple holds values only; the names are in the dtype.
  EXPECT_EQ(values[0]->as_primitive(), PValue(int32_t{2}));
  EXPECT_EQ(values[1]->as_primitive(), PValue(int32_t{4}));
}

// Packs the slots as given and checks nothing, so the caller chooses between into_array and
// into_array_unchecked.
ArrayParts<Struct> parts(const DType& dtype, uint64_t len, ArraySlots slots) {
  return ArrayParts<Struct>{EmptyArrayData{}, dtype, len, std::move(slots), std::nullopt};
}

TEST(StructArray, ValidationFailures) {
  const DType two = DType::struct_(StructFields::from_dtypes(FieldNames{"a", "b"}, {kI32, kI32}), Nullability::Nullable);
  struct Case {
    const char* name;
    DType dtype;
    ArraySlots slots;
    std::string message;
  };
  // Two fields need three slots, hence "expected 3". Messages number the fields without the
  // validity slot, so a fault in slot 2 is reported as field 1. In the "field length before dtype"
  // case that field is both i64 and one row long; the length is reported, which pins the order of
  // the two checks.
  const Case cases[] = {
      {"not a struct", kI32, {}, "Other error: Expected struct dtype, found Primitive(I32, NonNullable)"},
      {"slot count", two, {ArrayRef(), ints({1, 2})}, "Invalid argument error: StructArray has 2 slots but expected 3"},
      {"validity length", two, {bools({true}), ints({1, 2}), ints({1, 2})},
       "Invalid argument error: StructArray validity length 1 does not match outer length 2"},
      {"missing field", two, {ArrayRef(), ints({1, 2}), ArrayRef()}, "Other error: StructArray missing field slot 1"},
      {"field length before dtype", two,
       {ArrayRef(), ints({1, 2}), PrimitiveArray::from_values<int64_t>(std::vector<int64_t>{1}, Validity::non_nullable()).array()},
       "Invalid argument error: StructArray field 1 has length 1 but expected 2"},
      {"field nullability", two,
       {ArrayRef(), ints({1, 2}), PrimitiveArray::from_values<int32_t>(std::vector<int32_t>{1, 2}, Validity::all_valid()).array()},
       "Invalid argument error: StructArray field 1 has dtype i32? but expected i32"},
  };
  for (const Case& c : cases) {
    // The outer length is 2 for every case, which is what the length messages compare against.
    auto built = StructArray::into_array(parts(c.dtype, 2, c.slots));
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(built.error().to_string(), c.message) << c.name;
  }
}

TEST(StructArray, AConstantFalseValidityIsNotLengthChecked) {
  const DType one = DType::struct_(StructFields::from_dtypes(FieldNames{"a"}, {kI32}), Nullability::Nullable);
  // The constant has 7 rows against an outer length of 2 and still passes, because a constant
  // false means all-invalid, a kind that needs no length. The one-row bool array in the failures
  // above is refused for its length.
  EXPECT_TRUE(StructArray::into_array(parts(one, 2, {ConstantArray::new_bool(false, 7), ints({1, 2})})).ok());
}

TEST(StructArray, ANullConstantValidityIsAnArrayAndFailsTheTypeCheck) {
  const DType one = DType::struct_(StructFields::from_dtypes(FieldNames{"a"}, {kI32}), Nullability::Nullable);
  // A constant null is not a constant false, so it counts as a validity array, and its nullable
  // bool type then fails. Building unchecked puts the error at the read.
  ArrayRef s = StructArray::into_array_unchecked(
      parts(one, 2, {ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), 2), ints({1, 2})}));
  EXPECT_EQ(s.validity().error().to_string(),
            "Other error: Validity array is not non-nullable boolean: tarnel.struct");
}

// The rules that carry the struct's nulls into their result read them
// through the checked validity, so a damaged validity child is reported
// instead of being passed on.
TEST(StructArray, RewritesReportADamagedValidity) {
  const DType one = DType::struct_(StructFields::from_dtypes(FieldNames{"a"}, {kI32}), Nullability::Nullable);
  ArrayRef s = StructArray::into_array_unchecked(
      parts(one, 3,
            {ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), 3), ints({1, 2, 3})}));
  const std::string expected = "Other error: Validity array is not non-nullable boolean: tarnel.struct";
  // Slicing rows 1 to 2 has to carry the nulls along, so it reads the validity and fails there.
  auto sliced = s.slice(1, 2);
  ASSERT_FALSE(sliced.ok());
  EXPECT_EQ(sliced.error().to_string(), expected);
  // Field "a" is intact; the error comes from laying the struct's nulls over it.
  auto field = get_item_array(s, "a");
  ASSERT_FALSE(field.ok());
  EXPECT_EQ(field.error().to_string(), expected);
}

TEST(StructArray, ANonNullableStructIgnoresAFilledSlot) {
  const DType one = DType::struct_(StructFields::from_dtypes(FieldNames{"a"}, {kI32}), Nullability::NonNullable);
  ArrayRef s = StructArray::into_array_unchecked(parts(one, 2, {bools({true, false}), ints({1, 2})}));
  // The dtype decides before the slot is looked at: row 1 is false in the filled slot, yet the
  // struct reads as non-nullable.
  EXPECT_EQ(s.validity()->kind(), Validity::Kind::NonNullable);
}

TEST(StructArray, SlotNames) {
  ArrayRef s = make_struct({ints({1}), ints({2})}, 1, Validity::non_nullable());
  EXPECT_EQ(s.vtable().slot_name(s, 0), "validity");
  // Slot 2 is field 1, since the validity takes slot 0.
  EXPECT_EQ(s.vtable().slot_name(s, 2), "b");
  // Only the two fields are listed, as the validity slot is empty here; slot_name still answers
  // for that slot.
  EXPECT_EQ(s.vtable().children_names(s), (std::vector<std::string>{"a", "b"}));
}

TEST(StructArray, FieldAccessByName) {
  StructArray s = *StructArray::from_array(make_struct({ints({1}), ints({2})}, 1, Validity::non_nullable()));
  // Both lookups give the same array, not an equal copy.
  EXPECT_TRUE(s.field_by_name("b")->ptr_eq(s.field(1)));
  EXPECT_FALSE(s.field_by_name_opt("z").has_value());
  EXPECT_EQ(s.field_by_name("z").error().to_string(),
            "Other error: Field z not found in struct array with names [\"a\", \"b\"]");
  // A projection follows the order asked for and may repeat a field, so b comes out twice.
  const FieldName wanted[] = {"b", "a", "b"};
  auto projected = s.project(wanted);
  ASSERT_TRUE(projected.ok());
  EXPECT_EQ(projected->dtype().to_string(), "{b=i32, a=i32, b=i32}");
  const FieldName unknown[] = {"a", "q"};
  // An unknown name fails the whole projection, even though "a" was found, and with a different
  // text from field_by_name.
  EXPECT_EQ(s.project(unknown).error().to_string(), "Other error: Unknown field q");
}

TEST(StructArray, FieldWithValidityLaysTheStructsNullsOver) {
  struct Case {
    const char* name;
    Validity validity;
    std::vector<std::optional<int32_t>> expected;
  };
  // The fields have no nulls, so each expected null comes from the struct. With {true, false,
  // true}, values 1, 2, 3 become 1, null, 3.
  const Case cases[] = {
      {"non-nullable", Validity::non_nullable(), {1, 2, 3}},
      {"all valid", Validity::all_valid(), {1, 2, 3}},
      {"all invalid", Validity::all_invalid(), {std::nullopt, std::nullopt, std::nullopt}},
      {"some null", Validity::from_array(bools({true, false, true})), {1, std::nullopt, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef st = make_struct({ints({1, 2, 3}), ints({4, 5, 6})}, 3, c.validity);
    // This is the direct route; the same field is asked for again through get_item_array, and both
    // answers go through one set of row checks.
    auto field = struct_field_with_validity(*StructArray::from_array(st), "a");
    ASSERT_TRUE(field.ok()) << field.error();
    // The get_item parent folds into the same field, typed as the parent wants.
    auto lazy = get_item_array(st, "a");
    ASSERT_TRUE(lazy.ok()) << lazy.error();
    // Had the lazy parent not been folded, the result would still carry the get_item encoding.
    EXPECT_FALSE(lazy->encoding_id() == GetItemFn::id());
    // Nullability follows the struct's dtype and not its actual nulls: an all-valid struct still
    // gives a nullable field.
    EXPECT_EQ(lazy->dtype(), st.dtype().is_nullable() ? kI32N : kI32);
    for (const ArrayRef& got : {*field, *lazy}) {
      ASSERT_EQ(got.len(), 3u);
      for (uint64_t i = 0; i < 3; ++i) {
        const Scalar row = got.scalar_at(i, test::LibraryCtx()).value();
        EXPECT_EQ(row.is_null(), !c.expected[i].has_value()) << "row " << i;
        // A null row has no number to compare, so the value is checked only where one is expected.
        if (c.expected[i]) {
          EXPECT_EQ(row.as_primitive().as<int32_t>(), c.expected[i]) << "row " << i;
        }
      }
    }
  }
  const StructArray s = *StructArray::from_array(make_struct({ints({1}), ints({2})}, 1, Validity::non_nullable()));
  EXPECT_EQ(struct_field_with_validity(s, "z").error().to_string(),
            "Other error: Field 'z' missing from struct array [\"a\", \"b\"]");
}

TEST(StructArray, IntoParts) {
  ArrayRef a = ints({1, 2});
  // into_parts is called on a moved-from temporary, while the handle kept in a lets the test
  // compare identity afterwards.
  StructParts p = std::move(*StructArray::from_array(make_struct({a, ints({3, 4})}, 2, Validity::all_invalid())))
                      .into_parts();
  EXPECT_EQ(p.validity.kind(), Validity::Kind::AllInvalid);
  EXPECT_EQ(p.struct_fields.size(), 2u);
  // The parts list fields without the validity, so index 0 is the first field here, unlike in the
  // slots, and it is the very array passed in.
  EXPECT_TRUE(p.fields[0].ptr_eq(a));
}

TEST(StructArray, RebuildFromChildren) {
  const DType dtype =
      DType::struct_(StructFields::from_dtypes(FieldNames{"a", "b"}, {kI32, kI32}), Nullability::Nullable);
  // The number of children tells whether a validity was stored: two children for two fields means
  // none, and a nullable dtype then reads as all valid.
  ArrayChildrenVec without_validity({ints({1, 2}), ints({3, 4})});
  auto plain = array_plugin<StructPlugin>().deserialize(dtype, 2, {}, {}, without_validity, array_library_session());
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  EXPECT_EQ(plain->validity()->kind(), Validity::Kind::AllValid);

  // With one child more than there are fields, the first is the validity; its second bit is false,
  // so row 1 is null.
  ArrayChildrenVec with_validity({bools({true, false}), ints({1, 2}), ints({3, 4})});
  auto masked = array_plugin<StructPlugin>().deserialize(dtype, 2, {}, {}, with_validity, array_library_session());
  ASSERT_TRUE(masked.ok()) << masked.error().to_string();
  EXPECT_TRUE(masked->scalar_at(1, test::LibraryCtx())->is_null());

  // Four children fit neither form for two fields, which are 2 without and 3 with a validity.
  ArrayChildrenVec too_many({bools({true, false}), ints({1, 2}), ints({3, 4}), ints({5, 6})});
  EXPECT_EQ(array_plugin<StructPlugin>().deserialize(dtype, 2, {}, {}, too_many, array_library_session())
                .error()
                .to_string(),
            "Other error: Expected 2 or 3 children, found 4");
  // The length alone is refused, since a struct keeps no metadata.
  const uint8_t metadata[] = {1};
  EXPECT_EQ(array_plugin<StructPlugin>().deserialize(dtype, 2, metadata, {}, without_validity, array_library_session())
                .error()
                .to_string(),
            "Other error: StructArray expects empty metadata, got 1 bytes");
}

TEST(StructArray, AnUndecodableFieldTypeFromAFileIsAnError) {
  const DType dtype = test::struct_with_undecodable_field();
  ArrayChildrenVec children({ints({1})});
  auto rebuilt = array_plugin<StructPlugin>().deserialize(dtype, 1, {}, {}, children, array_library_session());
  ASSERT_FALSE(rebuilt.ok());
  // The field type is only found to be undecodable when the rebuild needs it, and this arrives as
  // an error result the caller can handle.
  EXPECT_EQ(rebuilt.error().to_string(), "Other error: field type does not decode");
}

TEST(StructArray, WithBuffersSharesTheFields) {
  ArrayRef s = make_struct({ints({1}), ints({2})}, 1, Validity::all_valid());
  // Set before the rebuild so that the copy has something to carry over.
  s.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(0), Precision::Exact});
  auto rebuilt = s.vtable().with_buffers(s, {});
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_TRUE(rebuilt->slots()[1].ptr_eq(s.slots()[1]));
  // The empty validity slot stays empty, so the all-valid state is kept.
  EXPECT_FALSE(static_cast<bool>(rebuilt->slots()[0]));
  // A new record with a copy of the statistics, not a second handle of the old one.
  EXPECT_FALSE(rebuilt->ptr_eq(s));
  EXPECT_TRUE(rebuilt->statistics().get(Stat::NullCount).has_value());
  // Written to the rebuilt array only; if the two shared one statistics record, the next check
  // would find it in s as well.
  rebuilt->statistics().set(Stat::IsConstant, StatValue{Scalar::from_bool(true), Precision::Exact});
  EXPECT_FALSE(s.statistics().get(Stat::IsConstant).has_value());
  // A struct holds its data in child arrays and has no buffers of its own, so even one is refused.
  EXPECT_EQ(s.vtable().with_buffers(s, {BufferHandle()}).error().to_string(),
            "Other error: Array tarnel.struct expects 0 buffers, got 1");
}

TEST(StructArray, AppendsIntoAStructBuilder) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef s = make_struct({ints({1, 2, 3}), ints({4, 5, 6})}, 3, Validity::from_array(bools({true, false, true})));
  // Room is asked for 3 rows, yet two appends bring 6, so the builder also has to grow past its
  // capacity.
  auto builder = builder_with_capacity(s.dtype(), 3);
  ASSERT_TRUE(s.append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(s.append_to_builder(*builder, ctx).ok());
  ArrayRef out = builder->finish();
  ASSERT_EQ(out.len(), 6u);
  // Output row 4 is row 1 of the second append (3 + 1), the null one, which shows that the second
  // validity lands after the first.
  EXPECT_TRUE(out.scalar_at(4, test::LibraryCtx())->is_null());
  // Likewise output row 3 is row 0 of the second append, so the fields line up with the validity.
  EXPECT_EQ(out.scalar_at(3, test::LibraryCtx())->to_string(), s.scalar_at(0, test::LibraryCtx())->to_string());
}

}  // namespace
}  // namespace tarnel
