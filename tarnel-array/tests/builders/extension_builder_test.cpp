// The extension builder over a timestamp type: scalars of exactly its type,
// rows and lengths kept by the storage builder.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/builders/extension_builder.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// The two types differ only in nullability, which is what the strictness test turns on: they print
// as i64 and i64? inside the same tarnel.timestamp[s].
const DType kTs = Timestamp::dtype(TimeUnit::Seconds, nullptr, Nullability::NonNullable);
const DType kTsNull = Timestamp::dtype(TimeUnit::Seconds, nullptr, Nullability::Nullable);

// Builds the storage scalar with the nullability of dtype, so the wrapped i64 agrees with the
// storage type the extension declares.
Scalar ts(int64_t v, const DType& dtype) {
  return Scalar::extension(dtype.as_extension(), Scalar::primitive<int64_t>(v, dtype.nullability()));
}

TEST(ExtensionBuilder, TimestampScalarsOfExactlyItsType) {
  auto b = builder_with_capacity(kTs, 2);
  ASSERT_NE(builder_as<ExtensionBuilder>(*b), nullptr);
  ASSERT_TRUE(b->append_scalar(ts(7, kTs)).ok());
  // A nullable scalar is refused even though it holds a value, and the refused row leaves no
  // trace: the later length of 3 is one accepted scalar plus two zeros.
  EXPECT_EQ(b->append_scalar(ts(8, kTsNull)).error().to_string(),
            "Other error: ExtensionBuilder expected scalar with dtype tarnel.timestamp[s](i64), got "
            "tarnel.timestamp[s](i64?)");
  b->append_zeros(2);
  EXPECT_EQ(b->len(), 3u);
  EXPECT_EQ(builder_as<ExtensionBuilder>(*b)->storage_builder().len(), 3u);
  ArrayRef out = b->finish();
  ASSERT_TRUE(out.is<Extension>());
  EXPECT_EQ(out.dtype(), kTs);
  EXPECT_EQ(*out.scalar_at(0, test::LibraryCtx()), ts(7, kTs));
  EXPECT_EQ(*out.scalar_at(2, test::LibraryCtx()), ts(0, kTs));
}

TEST(ExtensionBuilder, NullsAndValidityGoToTheStorage) {
  auto b = builder_with_capacity(kTsNull, 0);
  ASSERT_TRUE(b->append_scalar(ts(1, kTsNull)).ok());
  b->append_nulls(1);
  ASSERT_TRUE(b->append_scalar(ts(3, kTsNull)).ok());
  // Replaces the validity gathered so far instead of combining with it. Indices 0 and 1 are set,
  // so row 1, appended as null, turns valid, and row 2, appended as the value 3, turns null.
  ASSERT_TRUE(b->set_validity(Mask::from_indices(3, {0, 1})).ok());
  ArrayRef out = b->finish();
  EXPECT_EQ(*out.scalar_at(0, test::LibraryCtx()), ts(1, kTsNull));
  EXPECT_FALSE(out.scalar_at(1, test::LibraryCtx())->is_null());
  EXPECT_TRUE(out.scalar_at(2, test::LibraryCtx())->is_null());
}

}  // namespace
}  // namespace tarnel
