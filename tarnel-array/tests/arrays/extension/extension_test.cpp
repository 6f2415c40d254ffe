// Extension arrays: the storage check, validity and values through the
// storage, the constant rewrite, the rebuild and the extension builder.
#include <gtest/gtest.h>

#include <limits>

#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/extension/extension_plugin.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/extension_builder.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32N = DType::primitive(PType::I32, Nullability::Nullable);

ArrayRef ints(std::vector<int32_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(values, std::move(validity)).array();
}

// Returns a reference, so the types live in function statics. Of the argument only the nullability
// is read; the storage is i32 in either case.
const ExtDTypeRef& tag(const DType& storage) {
  static const DType non_nullable = serde_test::tag(kI32, "t");
  static const DType nullable = serde_test::tag(kI32N, "t");
  return (storage.is_nullable() ? nullable : non_nullable).as_extension();
}

TEST(ExtensionArray, StorageMustBeExactlyTheStorageType) {
  // The values are i32 on both sides and nullability alone differs, which is already enough for a
  // refusal.
  auto refused = ExtensionArray::try_new(tag(kI32N), ints({1}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "Other error: Tried to create an `ExtensionArray` with an incompatible storage array");
  auto made = ExtensionArray::try_new(tag(kI32), ints({1, 2}));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->len(), 2u);
  EXPECT_EQ(made->vtable().slot_name(*made, 0), "storage");
  EXPECT_TRUE(made->is_canonical());
  // The constructor for callers that know the storage fits treats a misfit as their bug.
  EXPECT_STOPS((void)ExtensionArray::make(tag(kI32N), ints({1})),
               "Unable to create `ExtensionArray`:\n  Other error: Tried to create an `ExtensionArray` with an "
               "incompatible storage array");
}

TEST(ExtensionArray, ValidityAndValuesComeFromTheStorage) {
  ArrayRef plain = ExtensionArray::make(tag(kI32), ints({1, 2}));
  EXPECT_EQ(plain.validity()->kind(), Validity::Kind::NonNullable);
  // Here the storage type is nullable and so is the wrapped one. The validity kind passes through
  // unchanged instead of being turned into a mask.
  ArrayRef nullable = ExtensionArray::make(tag(kI32N), ints({1, 2}, Validity::all_invalid()));
  EXPECT_EQ(nullable.validity()->kind(), Validity::Kind::AllInvalid);
  auto null_row = nullable.scalar_at(0, test::LibraryCtx());
  ASSERT_TRUE(null_row.ok());
  EXPECT_TRUE(null_row->is_null());
  // A null row still carries the extension type, not the bare storage type.
  EXPECT_EQ(null_row->dtype(), nullable.dtype());
  auto value = plain.scalar_at(1, test::LibraryCtx());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->dtype(), plain.dtype());
  // The scalar read from the array is wrapped too, so it has to be unwrapped before it equals the
  // stored 2.
  EXPECT_EQ(value->as_extension().to_storage_scalar(), Scalar::from_i32(2));
}

TEST(ExtensionArray, AConstantStorageReducesToAConstant) {
  // One stored 7 stands for three rows, so the rewrite can wrap that single scalar and keep the
  // length.
  ArrayRef ext = ExtensionArray::make(tag(kI32), ConstantArray::make(Scalar::from_i32(7), 3));
  auto reduced = ext.reduce();
  // The value is tested together with success because the lines below dereference both layers.
  ASSERT_TRUE(reduced.ok() && reduced->has_value());
  EXPECT_EQ((*reduced)->dtype(), ext.dtype());
  EXPECT_EQ((*reduced)->len(), 3u);
  EXPECT_TRUE(as_constant(**reduced).has_value());
  // Primitive storage gives the rule nothing to work on, even with one row: the encoding decides,
  // not whether the values happen to be equal.
  EXPECT_FALSE(ExtensionArray::make(tag(kI32), ints({1})).reduce()->has_value());
}

// A stored value the extension refuses (a timestamp past the calendar, as a
// damaged file may hold) is an error wherever it is read, never a stop.
TEST(ExtensionArray, StoredValuesTheExtensionRefusesAreErrors) {
  const DType timestamp = Timestamp::dtype(TimeUnit::Seconds, nullptr, Nullability::NonNullable);
  // Row 0 is a valid time and row 1 is the largest int64, which as seconds lies hundreds of
  // billions of years ahead. Having both in one column shows that the refusal is per row.
  const ArrayRef storage = PrimitiveArray::from_values<int64_t>({0, std::numeric_limits<int64_t>::max()}, Validity::non_nullable()).array();
  // Construction succeeds because it compares types and does not look at the values. The bad value
  // comes to light when its row is read.
  const ArrayRef column = ExtensionArray::make(timestamp.as_extension(), storage);
  EXPECT_TRUE(column.scalar_at(0, test::LibraryCtx()).ok());
  const TarnelResult<Scalar> past = column.scalar_at(1, test::LibraryCtx());
  ASSERT_FALSE(past.ok());
  EXPECT_NE(past.error().to_string().find("Invalid timestamp scalar"), std::string::npos) << past.error().to_string();

  // The rewrite has to build an extension scalar from the constant, so it meets the same refusal
  // without any row being read. It must report the error, not answer that nothing was reduced.
  const ArrayRef constant = ExtensionArray::make(
      timestamp.as_extension(), ConstantArray::make(Scalar::from_i64(std::numeric_limits<int64_t>::max()), 3));
  const TarnelResult<std::optional<ArrayRef>> reduced = constant.reduce();
  ASSERT_FALSE(reduced.ok());
  EXPECT_NE(reduced.error().to_string().find("Invalid timestamp scalar"), std::string::npos)
      << reduced.error().to_string();
}

TEST(ExtensionArray, Rebuild) {
  const DType dtype = DType::extension(tag(kI32));
  // The storage is the sole child, and its two rows agree with the length of 2 passed to the
  // rebuild.
  ArrayChildrenVec one({ints({1, 2})});
  auto built = array_plugin<ExtensionPlugin>().deserialize(dtype, 2, {}, {}, one, array_library_session());
  ASSERT_TRUE(built.ok()) << built.error().to_string();
  EXPECT_TRUE(built->is<Extension>());

  struct Case {
    const char* name;
    DType dtype;
    std::vector<ArrayRef> children;
    uint64_t len;
    std::string message;
  };
  // Each case breaks one condition: the first has a proper single child but a plain string type,
  // the second a proper type but one child too many.
  const Case cases[] = {
      {"not an extension", DType::utf8(Nullability::NonNullable), {ints({1, 2})}, 2, "Other error: Not an extension DType"},
      {"two children", dtype, {ints({1, 2}), ints({1, 2})}, 2, "Other error: Expected 1 child, got 2"},
  };
  for (const Case& c : cases) {
    ArrayChildrenVec children(c.children);
    auto failed = array_plugin<ExtensionPlugin>().deserialize(c.dtype, c.len, {}, {}, children, array_library_session());
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error().to_string(), c.message) << c.name;
  }
  // Slot 0 is the storage. It gets 9 rows while the parts below claim 10, so the type fits and the
  // length alone is at fault.
  ArraySlots slots;
  slots.push_back(ints(std::vector<int32_t>(9, 0)));
  // Assembling from parts bypasses the plugin, so the length has to be checked on this path as
  // well.
  auto wrapped = try_from_parts(ArrayParts<Extension>{EmptyArrayData{}, dtype, 10, std::move(slots), std::nullopt});
  EXPECT_EQ(wrapped.error().to_string(), "Other error: ExtensionArray length 9 does not match outer length 10");
}

TEST(ExtensionBuilder, RowsGoToTheStorageBuilder) {
  const DType dtype = DType::extension(tag(kI32N));
  auto builder = builder_with_capacity(dtype, 2);
  builder->append_null();
  // The builder takes a wrapped scalar and hands its storage value on, so the outer type must be
  // that of the builder.
  ASSERT_TRUE(builder->append_scalar(Scalar::extension(tag(kI32N), Scalar::primitive<int32_t>(5, Nullability::Nullable))).ok());
  // The same 5 without its wrapper is refused, although the storage builder beneath holds exactly
  // that type.
  auto mismatch = builder->append_scalar(Scalar::primitive<int32_t>(5, Nullability::Nullable));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().to_string(),
            fmt::format("Other error: ExtensionBuilder expected scalar with dtype {}, got i32?", dtype));
  // One null and one value make 2. The refused scalar must leave no row behind, or later rows
  // would shift.
  EXPECT_EQ(builder->len(), 2u);
  ArrayRef out = builder->finish();
  ASSERT_TRUE(out.is<Extension>());
  EXPECT_TRUE(out.scalar_at(0, test::LibraryCtx())->is_null());
  EXPECT_EQ(out.scalar_at(1, test::LibraryCtx())->as_extension().to_storage_scalar(), Scalar::primitive<int32_t>(5, Nullability::Nullable));
}

TEST(ExtensionBuilder, ArraysAppendTheirStorage) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef ext = ExtensionArray::make(tag(kI32), ints({3, 4}));
  // A capacity of 0 is no limit: the two rows appended below still fit.
  auto builder = builder_with_capacity(ext.dtype(), 0);
  // The builder gets its type from the array, so the storage can be appended as a whole and the
  // finished array wraps it again.
  ASSERT_TRUE(ext.append_to_builder(*builder, ctx).ok());
  ArrayRef out = builder->finish();
  EXPECT_EQ(out.len(), 2u);
  EXPECT_EQ(out.scalar_at(1, test::LibraryCtx())->as_extension().to_storage_scalar(), Scalar::from_i32(4));
}

TEST(ExtensionBuilderDeathTest, NullsIntoANonNullableStorageStop) {
  // Built directly around a non-nullable i32 builder, because the call under test belongs to the
  // concrete class.
  ExtensionBuilder builder(DType::extension(tag(kI32)), builder_with_capacity(kI32, 0));
  // The unchecked append has no result to carry an error, so a null that the storage cannot hold
  // ends the process with code 101. The check runs the statement in a child process, and the test
  // run itself survives.
  EXPECT_EXIT(builder.append_nulls_unchecked(1), ::testing::ExitedWithCode(101), "non-nullable");
}

}  // namespace
}  // namespace tarnel
