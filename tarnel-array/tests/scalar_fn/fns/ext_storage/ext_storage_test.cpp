// The storage values of extension columns.
#include <gtest/gtest.h>

#include "../binary/binary_test_util.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/ext_storage/ext_storage.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

const DType kTsNullable = Timestamp::dtype(TimeUnit::Seconds, nullptr, Nullability::Nullable);

TarnelResult<ArrayRef> run(ArrayRef input) {
  ExecutionCtx ctx(array_library_session());
  const uint64_t rows = input.len();
  return make_scalar_fn<ExtStorageFn>().execute(ExecutionArgs({std::move(input)}, rows), ctx);
}

TEST(ExtStorage, GivesTheStoredValuesUnchanged) {
  const ArrayRef storage = test::column<int64_t>({10, std::nullopt, -3});
  const ArrayRef column = ExtensionArray::make(kTsNullable.as_extension(), storage);
  const ScalarFnRef f = make_scalar_fn<ExtStorageFn>();
  EXPECT_EQ(f.return_dtype(std::span<const DType>(&kTsNullable, 1)).value(),
            DType::primitive(PType::I64, Nullability::Nullable));
  const ArrayRef values = run(column).value();
  EXPECT_TRUE(values.ptr_eq(storage));
}

TEST(ExtStorage, ConstantsGiveTheirStorageScalar) {
  const Scalar ts = Scalar::extension(kTsNullable.as_extension(), Scalar::primitive<int64_t>(7, Nullability::Nullable));
  const ArrayRef values = run(ConstantArray::make(ts, 5)).value();
  ASSERT_TRUE(values.is<Constant>());
  EXPECT_EQ(values.len(), 5u);
  EXPECT_EQ(values.scalar_at(4, test::LibraryCtx()).value(), Scalar::primitive<int64_t>(7, Nullability::Nullable));
  const ArrayRef nulls = run(ConstantArray::make(Scalar::null(kTsNullable), 2)).value();
  ASSERT_TRUE(nulls.is<Constant>());
  EXPECT_EQ(nulls.dtype(), DType::primitive(PType::I64, Nullability::Nullable));
  EXPECT_TRUE(nulls.scalar_at(1, test::LibraryCtx())->is_null());
}

TEST(ExtStorage, OnlyExtensionTypes) {
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  EXPECT_EQ(make_scalar_fn<ExtStorageFn>().return_dtype(std::span<const DType>(&utf8, 1)).error().to_string(),
            "Other error: ext_storage() requires Extension, got utf8");
  EXPECT_EQ(run(test::column<int64_t>({1})).error().to_string(),
            "Other error: ext_storage() requires Extension, got i64");
  EXPECT_EQ(ext_storage_expr(root()).to_string(), "tarnel.ext.storage($)");
  EXPECT_EQ(validity_expr(ext_storage_expr(root())).value(), is_not_null(root()));
}

}  // namespace
}  // namespace tarnel
