// Patching primitive arrays: values written at index - offset, in place when
// the storage is unshared, validity combined, bad positions refused whole.
#include <gtest/gtest.h>

#include <cstring>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// The default validity is non-nullable, so a test that needs nulls has to pass its validity
// explicitly; patching refuses to mix the two kinds.
template <NativePType T>
ArrayRef values(std::initializer_list<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(v, std::move(validity)).into_array();
}

ArrayRef bits(std::initializer_list<bool> v) {
  return BoolArray::from_bools(v, Validity::non_nullable()).into_array();
}

// Copies the elements out, so the comparison holds whole contents and does not depend on the
// array's storage staying alive or unchanged.
template <NativePType T>
std::vector<T> contents(const PrimitiveArray& a) {
  auto s = a.as_slice<T>();
  return {s.begin(), s.end()};
}

TEST(PrimitivePatch, WritesValuesAtIndexMinusOffset) {
  ExecutionCtx ctx(array_library_session());
  // The arguments are the array length, the offset, the indices and the values. With offset 4,
  // indices 5 and 7 land on positions 1 and 3. The index type (u32) is independent of the value
  // type (i64).
  Patches patches = *Patches::try_new(4, 4, values<uint32_t>({5, 7}), values<int64_t>({-1, -2}));
  auto patched = PrimitiveArray::from_values<int64_t>({10, 20, 30, 40}, Validity::non_nullable()).patch(patches, ctx);
  // This has to be an assertion that ends the test, because the lines below dereference the
  // result.
  ASSERT_TRUE(patched.ok()) << patched.error().to_string();
  EXPECT_EQ(contents<int64_t>(*patched), (std::vector<int64_t>{10, -1, 30, -2}));
  EXPECT_FALSE(patched->array().dtype().is_nullable());
}

TEST(PrimitivePatch, InPlaceOnlyWhenTheStorageIsUnshared) {
  ExecutionCtx ctx(array_library_session());
  Patches patches = *Patches::try_new(3, 0, values<uint8_t>({1}), values<int32_t>({9}));
  PrimitiveArray unique = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable());
  // The address is taken before the move, since afterwards only the returned array can show
  // whether the buffer was reused.
  const int32_t* storage = unique.as_slice<int32_t>().data();
  // Moving hands over the only reference to the buffer, which is what permits the write in place.
  PrimitiveArray in_place = *std::move(unique).patch(patches, ctx);
  EXPECT_EQ(in_place.as_slice<int32_t>().data(), storage);
  EXPECT_EQ(contents<int32_t>(in_place), (std::vector<int32_t>{1, 9, 3}));

  PrimitiveArray shared = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable());
  // The second handle keeps the buffer shared even though the first is moved into the patch.
  // Writing in place here would change what holder reads.
  PrimitiveArray holder = shared;
  PrimitiveArray copy = *std::move(shared).patch(patches, ctx);
  EXPECT_NE(copy.as_slice<int32_t>().data(), holder.as_slice<int32_t>().data());
  EXPECT_EQ(contents<int32_t>(holder), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(contents<int32_t>(copy), (std::vector<int32_t>{1, 9, 3}));
}

TEST(PrimitivePatch, KeepsFloatBitsAndTheLaterOfTwoPairs) {
  ExecutionCtx ctx(array_library_session());
  double payload_nan;
  // A quiet NaN with a nonzero payload. Arithmetic or a conversion on the way could replace the
  // payload, while a plain copy keeps it.
  const uint64_t nan_bits = 0x7ff8'0000'dead'beefULL;
  std::memcpy(&payload_nan, &nan_bits, sizeof nan_bits);
  // A repeated index only comes from a corrupt file: the constructor refuses it.
  Patches patches = Patches::from_parts_unchecked(3, 0, values<uint16_t>({0, 1, 1}),
                                                  values<double>({payload_nan, 1.0, -0.0}), std::nullopt, std::nullopt);
  PrimitiveArray patched =
      *PrimitiveArray::from_values<double>({5.0, 5.0, 5.0}, Validity::non_nullable()).patch(patches, ctx);
  // Bits are compared because a NaN never equals itself and -0.0 equals 0.0 as doubles. Two
  // elements are enough: position 2 has no patch.
  uint64_t out_bits[2];
  std::memcpy(out_bits, patched.as_slice<double>().data(), sizeof out_bits);
  EXPECT_EQ(out_bits[0], nan_bits);
  EXPECT_EQ(out_bits[1], 0x8000'0000'0000'0000ULL);  // -0.0 from the later pair
}

// Patches rebuilt from a corrupt file's slots are not checked, so unsorted
// ones can point past the array: nothing is written and no array comes back.
TEST(PrimitivePatch, PositionsOutsideTheArrayAreErrors) {
  ExecutionCtx ctx(array_library_session());
  // The bad index 9 comes before the good index 1, so a check that looked only at the last index,
  // trusting sorted order, would miss it.
  Patches past_end =
      Patches::from_parts_unchecked(4, 0, values<uint16_t>({9, 1}), values<int32_t>({1, 2}), std::nullopt, std::nullopt);
  auto refused = PrimitiveArray::from_values<int32_t>({0, 0, 0, 0}, Validity::non_nullable()).patch(past_end, ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: index 9 exceeds len 4");

  // Index 2 lies below the offset 3, so index minus offset would be negative, or wrap to a huge
  // number if unsigned. The second index, 3, maps to the valid position 0 and does not rescue the
  // patch.
  Patches below_offset =
      Patches::from_parts_unchecked(4, 3, values<uint16_t>({2, 3}), values<int32_t>({1, 2}), std::nullopt, std::nullopt);
  EXPECT_FALSE(PrimitiveArray::from_values<int32_t>({0, 0, 0, 0}, Validity::non_nullable()).patch(below_offset, ctx).ok());
}

TEST(PrimitivePatch, ValidityFollowsThePatchValues) {
  ExecutionCtx ctx(array_library_session());
  // The second patch value, aimed at position 2, is null; the 8 stored under it carries no
  // meaning.
  ArrayRef nullable_values = values<int32_t>({7, 8}, Validity::from_array(bits({true, false})));
  Patches patches = *Patches::try_new(3, 0, values<uint64_t>({0, 2}), nullable_values);
  // The base is null at position 0 only. The patch makes position 0 valid, leaves 1 as it was and
  // turns 2 null, so the result is valid, valid, null.
  PrimitiveArray base = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::from_array(bits({false, true, true})));
  auto patched = std::move(base).patch(patches, ctx);
  ASSERT_TRUE(patched.ok()) << patched.error().to_string();
  auto valid = patched->validity().to_logical(3, ctx);
  ASSERT_TRUE(valid.ok());
  const BitBuffer valid_bits = std::move(*valid).into_bit_buffer();
  EXPECT_TRUE(valid_bits.value(0));
  EXPECT_TRUE(valid_bits.value(1));
  EXPECT_FALSE(valid_bits.value(2));
  // Only position 0 is read, as position 2 is now null.
  EXPECT_EQ(patched->as_slice<int32_t>()[0], 7);

  struct Case {
    Validity base;
    ArrayRef patch_values;
    const char* message;
  };
  // Nullability must match on both sides. The second row shows that an all-valid base still counts
  // as nullable, even though it holds no null.
  const Case cases[] = {
      {Validity::non_nullable(), nullable_values, "Other error: Can't patch a non-nullable validity with nullable validity"},
      {Validity::all_valid(), values<int32_t>({7, 8}), "Other error: Can't patch a nullable validity with non-nullable validity"},
  };
  for (const Case& c : cases) {
    // Building the patches succeeds for both rows, since they know nothing of the base; the
    // refusal comes from patch itself.
    Patches p = *Patches::try_new(3, 0, values<uint64_t>({0, 2}), c.patch_values);
    auto refused = PrimitiveArray::from_values<int32_t>({1, 2, 3}, c.base).patch(p, ctx);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), c.message);
  }
}

TEST(PrimitivePatch, StatisticsStartEmpty) {
  ExecutionCtx ctx(array_library_session());
  PrimitiveArray base = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable());
  // The recorded maximum 3 is true of the base only. Once 99 is written at position 0, keeping it
  // would give a wrong maximum.
  base.array().statistics().set(Stat::Max, StatValue::exact(Scalar::from_i32(3)));
  Patches patches = *Patches::try_new(3, 0, values<uint8_t>({0}), values<int32_t>({99}));
  // The base is moved as sole owner, the case where its storage is reused, so the statistics must
  // be dropped even when the buffer is not replaced.
  PrimitiveArray patched = *std::move(base).patch(patches, ctx);
  EXPECT_FALSE(patched.array().statistics().get(Stat::Max).has_value());
}

}  // namespace
}  // namespace tarnel
