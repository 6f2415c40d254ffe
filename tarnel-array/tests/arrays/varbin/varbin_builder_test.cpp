// The offset-array builder.
#include <gtest/gtest.h>

#include "tarnel/testing/stops.hpp"
#include "varbin_fixtures.hpp"

namespace tarnel {
namespace {

using test::Strings;

// Fills builders with values, nulls and bulk rows and checks the offsets, validity and statistics
// of the finished arrays. An array of n rows has n + 1 offsets starting at 0, and a null or empty
// row repeats the offset before it. finish consumes the builder and chooses the validity form from
// the type's nullability and the nulls appended. offsets_of copies the offsets out and must be
// given the type the builder used.
template <class O>
std::vector<O> offsets_of(const VarBinArray& a) {
  auto p = PrimitiveArray::from_array(a.offsets());
  auto s = p->template as_slice<O>();
  return {s.begin(), s.end()};
}

TEST(VarBinBuilder, EmptyBuilder) {
  // The capacity is only a reservation and adds no rows.
  VarBinArray a = VarBinBuilder<int32_t>::with_capacity(4).finish(DType::utf8(Nullability::NonNullable));
  EXPECT_EQ(a.len(), 0u);
  EXPECT_EQ(offsets_of<int32_t>(a), std::vector<int32_t>{0});
  EXPECT_EQ(a.bytes().len(), 0u);
  EXPECT_EQ(a.validity().kind(), Validity::Kind::NonNullable);
  VarBinArray nullable = VarBinBuilder<int32_t>::with_capacity(0).finish(DType::utf8(Nullability::Nullable));
  EXPECT_EQ(nullable.validity().kind(), Validity::Kind::AllValid);
}

TEST(VarBinBuilder, RowsNullsAndBulkValues) {
  auto b = VarBinBuilder<uint16_t>::with_capacity(2);
  b.append_value("hello");
  b.append_value("");
  b.append_value("world");
  b.append_null();
  b.append_n_nulls(3);
  // The ends count from the start of the bulk bytes. The builder already holds 10 bytes, so 1 and
  // 3 become the offsets 11 and 13, and "xyz" splits into "x" and "yz".
  const uint16_t ends[] = {1, 3};
  b.append_values(test::bytes_of("xyz"), ends, 2);
  VarBinArray a = std::move(b).finish(DType::utf8(Nullability::Nullable));
  EXPECT_EQ(offsets_of<uint16_t>(a), (std::vector<uint16_t>{0, 5, 5, 10, 10, 10, 10, 10, 11, 13}));
  EXPECT_EQ(test::strings_of(a.array()),
            (Strings{"hello", "", "world", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "x", "yz"}));
  EXPECT_EQ(a.validity().kind(), Validity::Kind::Array);
  // The builder records that its offsets are sorted. It makes no claim of strict order, which the
  // repeated 5 and 10 would contradict.
  auto sorted = a.offsets().statistics().get(Stat::IsSorted);
  ASSERT_TRUE(sorted.has_value());
  EXPECT_TRUE(sorted->is_exact());
  EXPECT_FALSE(a.offsets().statistics().get(Stat::IsStrictSorted).has_value());
}

TEST(VarBinBuilder, ValidityForms) {
  auto all_null = VarBinBuilder<int32_t>::with_capacity(2);
  all_null.append_n_nulls(2);
  EXPECT_EQ(std::move(all_null).finish(DType::binary(Nullability::Nullable)).validity().kind(),
            Validity::Kind::AllInvalid);
  auto all_valid = VarBinBuilder<int32_t>::with_capacity(1);
  all_valid.append_value("a");
  EXPECT_EQ(std::move(all_valid).finish(DType::binary(Nullability::Nullable)).validity().kind(),
            Validity::Kind::AllValid);
}

TEST(VarBinBuilder, OffsetsMustFitTheirType) {
  auto u8 = VarBinBuilder<uint8_t>::with_capacity(2);
  u8.append_value(std::string(250, 'a'));
  u8.append_value(std::string(5, 'b'));  // ends at exactly 255
  EXPECT_EQ(u8.len(), 2u);
  auto full = VarBinBuilder<uint8_t>::with_capacity(2);
  full.append_value(std::string(250, 'a'));
  // 250 + 6 = 256 is one more than a u8 can hold, and the append stops instead of wrapping to 0.
  EXPECT_STOPS(full.append_value(std::string(6, 'b')),
               "Other error: Failed to convert sum of 250 and 6 to offset of type u8");
  auto i8 = VarBinBuilder<int8_t>::with_capacity(1);
  // The limit is that of the signed type, 127, so a single value of 128 bytes is already too long.
  EXPECT_STOPS(i8.append_value(std::string(128, 'c')),
               "Other error: Failed to convert sum of 0 and 128 to offset of type i8");
}

}  // namespace
}  // namespace tarnel
