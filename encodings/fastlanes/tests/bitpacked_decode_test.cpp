// Decoding bit-packed columns into builders: widening casts against the
// plain values converted, the casts left to decoding, nullability checked
// before anything is decoded, and appends into builders that were never
// given room (a list's element builder).
#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/builders/listview_builder.hpp>
#include <tarnel/array/builders/primitive_builder.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "bitpacked_cases.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;
using cases::Column;

template <class S, class T>
void check_widening(const Column<S>& column, Nullability target_nullability) {
  SCOPED_TRACE(fmt::format("{} to {}", column.name, ptype_of<T>));
  ExecutionCtx ctx(session());
  const ArrayRef cast = *column.array.cast(DType::primitive(ptype_of<T>, target_nullability));
  const PrimitiveArray out = *to_primitive(cast, ctx);
  ASSERT_EQ(out.ptype(), ptype_of<T>);
  ASSERT_EQ(out.len(), column.values.size());
  const Mask valid = *out.validity().to_logical(out.len(), ctx);
  const std::span<const T> got = out.as_slice<T>();
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(cases::mask_bit(valid, i), column.valid[i]) << "validity of row " << i;
    ASSERT_EQ(got[i], static_cast<T>(column.values[i])) << "row " << i;
  }
}

template <class S, class... Targets>
void check_source(std::mt19937_64& rng) {
  constexpr unsigned bits = sizeof(S) * 8;
  size_t turn = 0;
  for (const auto& [total, start, len] :
       {std::tuple{1024, 0, 1024}, std::tuple{1100, 1000, 100}, std::tuple{2048, 1, 2047}, std::tuple{1500, 0, 1500}}) {
    for (const unsigned width : {0U, 3U, bits}) {
      const PType index_type = cases::kIndexTypes[turn % 4];
      const cases::ValidityForm form =
          turn % 3 == 0 ? cases::ValidityForm::Array : cases::ValidityForm::NonNullable;
      ++turn;
      if (!cases::index_type_fits(index_type, total)) continue;
      const Column<S> column = cases::packed_column<S>(rng(), total, start, len, width, 30, index_type, form);
      (check_widening<S, Targets>(column, column.array.dtype().nullability()), ...);
    }
  }
}

TEST(BitPackedCast, WideningCastsDecodeIntoTheTargetType) {
  std::mt19937_64 rng(21);
  check_source<uint8_t, uint16_t, uint32_t, uint64_t, int16_t, int32_t, int64_t>(rng);
  check_source<uint16_t, uint32_t, uint64_t, int32_t, int64_t>(rng);
  check_source<uint32_t, uint64_t, int64_t>(rng);
  check_source<int8_t, int16_t, int32_t, int64_t>(rng);
  check_source<int16_t, int32_t, int64_t>(rng);
  check_source<int32_t, int64_t>(rng);
}

TEST(BitPackedCast, OnlyWideningPairsAreCastOnThePackedData) {
  const struct {
    PType from, to;
    bool widens;
  } pairs[] = {{PType::U8, PType::I16, true},   {PType::U32, PType::I64, true},  {PType::I8, PType::I16, true},
               {PType::U16, PType::I16, false}, {PType::I8, PType::U16, false},  {PType::U64, PType::I64, false},
               {PType::U32, PType::U16, false}, {PType::U32, PType::F32, false}, {PType::U32, PType::U32, false}};
  for (const auto& p : pairs) EXPECT_EQ(ptype_widens_exactly(p.from, p.to), p.widens) << ptype_name(p.from) << " to " << ptype_name(p.to);
}

TEST(BitPackedCast, NullsCannotWidenIntoANonNullableType) {
  ExecutionCtx ctx(session());
  const Column<uint8_t> column =
      cases::packed_column<uint8_t>(4, 300, 0, 300, 4, 0, PType::U8, cases::ValidityForm::Array);
  const ArrayRef cast = *column.array.cast(DType::primitive(PType::U32, Nullability::NonNullable));
  EXPECT_FALSE(to_primitive(cast, ctx).ok());
  check_widening<uint8_t, uint32_t>(
      cases::packed_column<uint8_t>(4, 300, 0, 300, 4, 0, PType::U8, cases::ValidityForm::NonNullable),
      Nullability::Nullable);
}

// A builder without room gets it from the append: a list's element builder
// is never reserved for the lists' contents.
TEST(BitPackedAppend, MakesRoomInTheBuilderFirst) {
  ExecutionCtx ctx(session());
  const Column<int32_t> column =
      cases::packed_column<int32_t>(8, 3000, 10, 2500, 9, 20, PType::U16, cases::ValidityForm::Array);
  PrimitiveBuilder<int32_t> builder(Nullability::Nullable, 0);
  builder.append_value(7);
  ASSERT_TRUE(column.array.append_to_builder(builder, ctx).ok());
  const PrimitiveArray out = *to_primitive(builder.finish(), ctx);
  ASSERT_EQ(out.len(), 2501U);
  const Mask valid = *out.validity().to_logical(out.len(), ctx);
  EXPECT_EQ(out.as_slice<int32_t>()[0], 7);
  for (size_t i = 0; i < column.values.size(); ++i) {
    ASSERT_EQ(cases::mask_bit(valid, i + 1), column.valid[i]) << "validity of row " << i;
    if (column.valid[i]) {
      ASSERT_EQ(out.as_slice<int32_t>()[i + 1], column.values[i]) << "row " << i;
    }
  }

  auto lists = ListViewBuilder<uint32_t, uint32_t>::with_capacity(column.array.dtype(), Nullability::NonNullable, 0, 0);
  ASSERT_TRUE(lists->append_array_as_list(column.array, ctx).ok());
  ASSERT_TRUE(lists->append_array_as_list(column.array, ctx).ok());
  EXPECT_EQ(lists->finish().len(), 2U);

  // A builder of another type is refused, not written.
  PrimitiveBuilder<int16_t> narrower(Nullability::Nullable, 0);
  EXPECT_FALSE(unpack_into_builder(*BitPackedArray::from_array(column.array), narrower, ctx).ok());
}

// Width 0 packs any length into no bytes, so the length is a bare claim:
// decoding or appending more rows than memory holds is an error, never a stop.
TEST(BitPackedDecode, ZeroWidthRowsBeyondMemoryAreErrors) {
  constexpr uint64_t kTerabyte = uint64_t{1} << 40;
  const TarnelResult<ArrayRef> array = BitPackedArray::try_new(BufferHandle(Buffer<uint8_t>::zeroed(0)), PType::I32,
                                                               Validity::non_nullable(), std::nullopt, 0, kTerabyte, 0);
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  ExecutionCtx ctx(session());
  const TarnelResult<PrimitiveArray> decoded = to_primitive(*array, ctx);
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().to_string().find("memory allocation of"), std::string::npos);
  PrimitiveBuilder<int32_t> builder(Nullability::NonNullable, 0);
  const TarnelResult<void> appended = array->append_to_builder(builder, ctx);
  ASSERT_FALSE(appended.ok());
  EXPECT_NE(appended.error().to_string().find("memory allocation of"), std::string::npos);
}

// Patch indices held in another encoding that name no row (past the rows,
// or below the patch offset) are refused when the patches are built, read as
// a value, so no decode or widening cast ever writes a row out of place.
TEST(BitPackedDecode, PatchIndicesThatNameNoRowAreErrors) {
  const std::vector<uint8_t> stored = {1, 2, 3, 0, 1, 2, 3, 0};
  const struct {
    const char* name;
    uint64_t offset;
    uint16_t index;
    const char* error;
  } cases[] = {
      {"past the rows", 0, 40, "Other error: Patch indices 40, offset 0 are longer than the array length 8"},
      {"below the offset", 5, 2, "Other error: Patch indices 2, offset 5 are longer than the array length 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<Patches> patches = Patches::try_new(
        stored.size(), c.offset, ConstantArray::make(Scalar::primitive(c.index, Nullability::NonNullable), 1),
        prim<uint8_t>({200}).into_array(), std::nullopt);
    ASSERT_FALSE(patches.ok());
    EXPECT_EQ(patches.error().to_string(), c.error);
  }

  // Patches put together without those checks still never write a row out
  // of place: the decode and the widening cast end in "index out of bounds".
  ExecutionCtx ctx(session());
  const ArrayRef packed = *bitpack_encode_unchecked(
      PrimitiveArray::from_values(std::span<const uint8_t>(stored), Validity::non_nullable()), 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", unchecked");
    const Patches patches = Patches::from_parts_unchecked(stored.size(), c.offset, prim<uint16_t>({c.index}).into_array(),
                                                          prim<uint8_t>({200}).into_array(), std::nullopt, std::nullopt);
    const ArrayRef array = *BitPackedArray::try_new(BitPackedArray::from_array(packed)->packed(), PType::U8,
                                                    Validity::non_nullable(), patches, 2, stored.size(), 0);
    const TarnelResult<PrimitiveArray> decoded = to_primitive(array, ctx);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().to_string(), "Other error: index out of bounds");
    const TarnelResult<PrimitiveArray> widened =
        to_primitive(*array.cast(DType::primitive(PType::U32, Nullability::NonNullable)), ctx);
    ASSERT_FALSE(widened.ok());
    EXPECT_EQ(widened.error().to_string(), "Other error: index out of bounds");
  }
}

}  // namespace
}  // namespace tarnel::fastlanes
