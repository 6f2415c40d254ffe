// The struct builder: rows reach every field builder, null rows give the
// fields default rows, and scalars are checked against the struct type.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/builders/struct_builder.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Drives a struct builder through its append calls and finish, then mostly reads the finished
// array back as scalar text. The tests that only append rows take the general builder from
// builder_with_capacity, while those that reach into the field builders or append a struct scalar
// directly use StructBuilder itself. Field lengths must agree by the time finish runs, which the
// last test breaks on purpose. Each test makes its own builder, so only the dtype constants are
// shared.
const DType kU32N = DType::primitive(PType::U32, Nullability::Nullable);
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);
const DType kBoolN = DType::boolean(Nullability::Nullable);

DType struct_of(std::vector<DType> fields, Nullability n) {
  std::vector<FieldName> names;
  // The name comes from the position: index 0 gives "a" and index 1 gives "b", which is what the
  // expected texts below spell out.
  for (size_t i = 0; i < fields.size(); ++i) names.emplace_back(std::string(1, static_cast<char>('a' + i)));
  return DType::struct_(StructFields::from_dtypes(FieldNames(std::move(names)), std::move(fields)), n);
}

std::vector<std::string> rows(const ArrayRef& a) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < a.len(); ++i) out.push_back(a.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

TEST(StructBuilder, NullRowsGiveTheFieldsDefaultRows) {
  auto builder = builder_with_capacity(struct_of({kU32N, kI64}, Nullability::Nullable), 4);
  builder->append_null();
  ArrayRef out = builder->finish();
  StructArray s = *StructArray::from_array(out);
  // The struct's null still appends one row to each field, so lengths stay equal: the nullable
  // field takes a null, the non-nullable one a 0.
  EXPECT_EQ(rows(s.field(0)), std::vector<std::string>{"null"});
  EXPECT_EQ(rows(s.field(1)), std::vector<std::string>{"0i64"});
  EXPECT_TRUE(out.scalar_at(0, test::LibraryCtx())->is_null());
}

TEST(StructBuilder, ZerosAreValidInEveryField) {
  auto builder = builder_with_capacity(struct_of({kI64, kBoolN}, Nullability::NonNullable), 0);
  builder->append_zeros(2);
  ArrayRef out = builder->finish();
  EXPECT_EQ(out.validity()->kind(), Validity::Kind::NonNullable);
  // A zero differs from a null here: the nullable bool field gets false.
  EXPECT_EQ(rows(out), (std::vector<std::string>{"{a: 0i64, b: false}", "{a: 0i64, b: false}"}));
}

TEST(StructBuilder, WithoutFieldsOnlyTheValidityGrows) {
  auto builder = builder_with_capacity(struct_of({}, Nullability::Nullable), 0);
  builder->append_zeros(2);
  builder->append_null();
  ArrayRef out = builder->finish();
  EXPECT_EQ(out.len(), 3u);
  // Two valid rows and one null fit neither the all-valid nor the all-invalid kind, so the
  // validity has to be an array.
  EXPECT_EQ(out.validity()->kind(), Validity::Kind::Array);
}

TEST(StructBuilder, NestedStructFieldsGetTheirOwnBuilder) {
  auto builder = StructBuilder::with_capacity(struct_of({struct_of({kI64}, Nullability::NonNullable)}, Nullability::NonNullable), 8);
  ASSERT_EQ(builder->field_builders().size(), 1u);
  EXPECT_NE(builder_as<StructBuilder>(*builder->field_builders()[0]), nullptr);
}

TEST(StructBuilder, AppendScalar) {
  const DType dtype = struct_of({kU32N, kI64}, Nullability::Nullable);
  auto builder = builder_with_capacity(dtype, 0);
  ASSERT_TRUE(builder->append_scalar(Scalar::struct_(dtype, {Scalar::null(kU32N), Scalar::from_i64(3)})).ok());
  ASSERT_TRUE(builder->append_scalar(Scalar::null(dtype)).ok());
  // Same fields and values, but the struct itself is not nullable; that alone makes the dtype
  // check refuse it.
  const DType other = struct_of({kU32N, kI64}, Nullability::NonNullable);
  auto mismatch = builder->append_scalar(Scalar::struct_(other, {Scalar::null(kU32N), Scalar::from_i64(3)}));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().to_string(),
            "Other error: StructBuilder expected scalar with dtype {a=u32?, b=i64}?, got {a=u32?, b=i64}");
  // The refused scalar added no row.
  EXPECT_EQ(builder->len(), 2u);
  EXPECT_EQ(rows(builder->finish()), (std::vector<std::string>{"{a: null, b: 3i64}", "null"}));
}

TEST(StructBuilder, ANullStructScalarNeedsANullableBuilder) {
  const DType dtype = struct_of({kI64}, Nullability::NonNullable);
  StructBuilder builder(dtype, {}, 0);
  // A null scalar needs a nullable dtype, hence as_nullable. Calling append_struct_scalar directly
  // gets to the null check instead of the dtype comparison seen in AppendScalar.
  auto appended = builder.append_struct_scalar(Scalar::null(dtype.as_nullable()).as_struct());
  EXPECT_EQ(appended.error().to_string(),
            "Other error: Tried to append a null `StructScalar` to a non-nullable struct builder");
}

TEST(StructBuilder, SetValidityReplacesTheStructRowsOnly) {
  auto builder = builder_with_capacity(struct_of({kI64}, Nullability::Nullable), 0);
  builder->append_zeros(3);
  // The indices name the valid rows, so of three rows 0 and 2 stay and row 1 becomes null.
  ASSERT_TRUE(builder->set_validity(Mask::from_indices(3, std::vector<uint64_t>{0, 2})).ok());
  ArrayRef out = builder->finish();
  EXPECT_EQ(rows(out), (std::vector<std::string>{"{a: 0i64}", "null", "{a: 0i64}"}));
}

TEST(StructBuilderDeathTest, FieldsOfUnequalLengthStopAtFinish) {
  const DType dtype = struct_of({kI64, kI64}, Nullability::NonNullable);
  auto builder = StructBuilder::with_capacity(dtype, 0);
  // Only field 0 grows, to length 1, while field 1 stays at 0; finish therefore names field 1.
  builder->field_builders()[0]->append_zero();
  EXPECT_STOPS((void)builder->finish(), "assertion failed: Field 1 does not have expected length 1");
}

}  // namespace
}  // namespace tarnel
