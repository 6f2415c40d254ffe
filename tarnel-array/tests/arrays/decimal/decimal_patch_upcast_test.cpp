// Decimal storage upcasts (every pair of storage types, the refusal) and
// decimal patching: values converted across storage types, validity taken
// from the patch values, and bad patches refused with errors.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

// Nested loops over these six types run upcasts and patches through all 36 combinations, with
// arrays built by decimals and read back by stored. The list runs from narrowest to widest, and
// the upcast test relies on the enum comparing in that same order. An upcast yields the requested
// storage, whereas a patch converts its values into the storage the array already has. Refusals
// are compared as full error texts, so a change of wording fails here too.
constexpr DecimalType kTypes[] = {DecimalType::I8,  DecimalType::I16,  DecimalType::I32,
                                  DecimalType::I64, DecimalType::I128, DecimalType::I256};

// A decimal array of `values` stored in `type`.
ArrayRef decimals(DecimalType type, const std::vector<int64_t>& values, DecimalDType d,
                  const Validity& validity = Validity::non_nullable()) {
  // The runtime type picks the instantiation of the lambda, so T is the native integer of the
  // requested storage.
  return match_each_decimal_type(type, [&]<class T>() {
    BufferMut<T> out = BufferMut<T>::with_capacity_aligned(values.size(), Alignment::of<T>());
    // The conversion result is dereferenced without a check, so callers must pass values that fit
    // T, such as -128 to 127 for I8.
    for (int64_t v : values) out.push(*convert_decimal_native<T>(v));
    return DecimalArray::make<T>(std::move(out).freeze(), d, validity);
  });
}

// The stored values widened to 64 bits (every test value fits).
std::vector<int64_t> stored(const ArrayRef& a) {
  // This reads the buffer and ignores validity, so a null row shows the integer stored beneath it,
  // which scalar_at would hide.
  const DecimalData& data = a.data<Decimal>();
  return match_each_decimal_type(data.values_type, [&]<class T>() {
    std::vector<int64_t> out;
    for (const T& v : DecimalArray::buffer<T>(data)) out.push_back(*convert_decimal_native<int64_t>(v));
    return out;
  });
}

// True marks a valid row.
Validity bits(std::initializer_list<bool> b) {
  return Validity::from_array(BoolArray::from_bools(b, Validity::non_nullable()).into_array());
}

TEST(DecimalUpcast, WidensEveryPairAndRefusesNarrowing) {
  const DecimalDType d(2, 1);
  for (const DecimalType from : kTypes) {
    // The values are -64, 0, 99 and -99, which fit both I8 and precision 2, so the same array can
    // be built in each storage type. Row 1 is null, which gives the upcast a real validity array
    // to carry over.
    const ArrayRef array = decimals(from, {-128 / 2, 0, 99, -99}, d, bits({true, false, true, true}));
    for (const DecimalType to : kTypes) {
      SCOPED_TRACE(fmt::format("{} to {}", decimal_type_name(from), decimal_type_name(to)));
      const TarnelResult<ArrayRef> up = DecimalArray::upcast_to(array, to);
      // This compares enum order. Of the 36 pairs, 15 narrow and must fail although each value
      // here would fit the smaller type: the refusal depends on the types, not on the values.
      if (to < from) {
        EXPECT_EQ(up.error().to_string(),
                  fmt::format("Other error: Cannot downcast decimal values from {} to {}. Only upcasting is supported.",
                              decimal_type_name(from), decimal_type_name(to)));
        continue;
      }
      ASSERT_TRUE(up.ok()) << up.error().to_string();
      if (to == from) {
        // An upcast to the current storage returns the same array and allocates nothing.
        EXPECT_TRUE(up->ptr_eq(array));
        continue;
      }
      EXPECT_EQ(up->data<Decimal>().values_type, to);
      EXPECT_EQ(up->dtype(), array.dtype());
      EXPECT_EQ(stored(*up), stored(array));
      // Only the values are rewritten. The validity array is passed on as the same object, not
      // copied.
      EXPECT_TRUE(up->validity()->array().ptr_eq(array.validity()->array()));
    }
  }
}

TEST(DecimalUpcast, ExtremesAndEmptyArrays) {
  // The ends of the I8 range show that the sign is extended: filling with zeros would turn -128
  // into 128.
  const ArrayRef extremes = decimals(DecimalType::I8, {-128, 127}, DecimalDType(3, 0));
  EXPECT_EQ(stored(*DecimalArray::upcast_to(extremes, DecimalType::I256)), (std::vector<int64_t>{-128, 127}));
  // Both limits have 19 digits, so they fit precision 19.
  const ArrayRef wide = decimals(DecimalType::I64, {INT64_MIN, INT64_MAX}, DecimalDType(19, 0));
  const ArrayRef i128 = *DecimalArray::upcast_to(wide, DecimalType::I128);
  // The 128-bit values are read directly, without the conversion back to 64 bits that stored
  // applies.
  const Buffer<__int128> b = DecimalArray::buffer<__int128>(i128.data<Decimal>());
  EXPECT_TRUE(b[0] == static_cast<__int128>(INT64_MIN) && b[1] == static_cast<__int128>(INT64_MAX));

  const ArrayRef empty = decimals(DecimalType::I16, {}, DecimalDType(3, 1), Validity::all_valid());
  const ArrayRef up = *DecimalArray::upcast_to(empty, DecimalType::I256);
  EXPECT_EQ(up.len(), 0u);
  EXPECT_EQ(up.dtype(), empty.dtype());
  // Narrowing is refused even without a single value that could fail to fit.
  EXPECT_FALSE(DecimalArray::upcast_to(empty, DecimalType::I8).ok());
  EXPECT_TRUE(DecimalArray::upcast_to(empty, DecimalType::I16)->ptr_eq(empty));
}

// Positions in at count from offset, so the patched row is the position minus the offset. The
// result of try_new is dereferenced unchecked, so this helper suits only patches that try_new
// accepts; the case with a position outside the array builds its patches through
// from_parts_unchecked.
Patches decimal_patches(uint64_t len, uint64_t offset, std::vector<uint32_t> at, ArrayRef values) {
  return *Patches::try_new(
      len, offset,
      PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(at), Validity::non_nullable()).into_array(),
      std::move(values));
}

TEST(DecimalPatch, ConvertsEveryStoragePairAndKeepsTheInput) {
  ExecutionCtx ctx(array_library_session());
  const DecimalDType d(2, 0);
  for (const DecimalType array_type : kTypes) {
    for (const DecimalType patch_type : kTypes) {
      SCOPED_TRACE(fmt::format("{} patched with {}", decimal_type_name(array_type), decimal_type_name(patch_type)));
      const ArrayRef array = decimals(array_type, {1, 2, 3, 4}, d);
      // Index 10 is row 0 and index 13 the last row.
      const Patches patches = decimal_patches(4, 10, {10, 13}, decimals(patch_type, {-42, 99}, d));
      const TarnelResult<ArrayRef> patched = DecimalArray::patch(array, patches, ctx);
      ASSERT_TRUE(patched.ok()) << patched.error().to_string();
      EXPECT_EQ(stored(*patched), (std::vector<int64_t>{-42, 2, 3, 99}));
      // The array's storage wins: an I8 array patched with I256 values stays I8, which works
      // because -42 and 99 fit.
      EXPECT_EQ(patched->data<Decimal>().values_type, array_type);
      EXPECT_EQ(patched->dtype(), array.dtype());
      EXPECT_EQ(patched->validity()->kind(), Validity::Kind::NonNullable);
      // Patching must not write through to the input, which other holders may share.
      EXPECT_EQ(stored(array), (std::vector<int64_t>{1, 2, 3, 4}));
    }
  }
}

TEST(DecimalPatch, EachPatchedRowTakesItsValuesValidity) {
  ExecutionCtx ctx(array_library_session());
  const DecimalDType d(5, 2);
  // Rows 0 and 3 start null. The patches cover rows 0, 1 and 3 with validity {true, false, true},
  // so rows 0 and 3 become valid, row 1 becomes null, and the unpatched row 2 keeps its own valid
  // bit.
  const ArrayRef array = decimals(DecimalType::I32, {1, 2, 3, 4}, d, bits({false, true, true, false}));
  const Patches patches = decimal_patches(4, 0, {0, 1, 3}, decimals(DecimalType::I64, {7, 8, 9}, d, bits({true, false, true})));
  const ArrayRef patched = *DecimalArray::patch(array, patches, ctx);
  // The 8 is written into row 1 although that patch value is null; only the validity hides it.
  EXPECT_EQ(stored(patched), (std::vector<int64_t>{7, 8, 3, 9}));
  const Mask valid = *patched.validity()->to_logical(4, ctx);
  std::vector<bool> got;
  for (uint64_t i = 0; i < 4; ++i) got.push_back(valid.values()->bit_buffer().value(i));
  EXPECT_EQ(got, (std::vector<bool>{true, false, true, true}));

  // When both sides are entirely valid, the result keeps the AllValid kind and needs no bit per
  // row.
  const ArrayRef all_valid = decimals(DecimalType::I32, {1, 2}, d, Validity::all_valid());
  const Patches valid_values = decimal_patches(2, 0, {1}, decimals(DecimalType::I32, {5}, d, Validity::all_valid()));
  EXPECT_EQ(DecimalArray::patch(all_valid, valid_values, ctx)->validity()->kind(), Validity::Kind::AllValid);
}

TEST(DecimalPatch, BadPatchesAreErrors) {
  ExecutionCtx ctx(array_library_session());
  const DecimalDType d(2, 0);
  const ArrayRef array = decimals(DecimalType::I8, {1, 2, 3}, d);
  struct Case {
    const char* name;
    ArrayRef array;
    Patches patches;
    const char* error;
  };
  const DecimalDType d10(10, 0);
  // The 300 exceeds the I8 limit of 127, and the position 0 in its message counts patch values,
  // while the target row is 1. The I8 array of precision 10 is refused although 5 would fit,
  // because the storage cannot hold each ten-digit value. Scales must match exactly, since the
  // stored integer 5 means 0.5 at scale 1 and 5 at scale 0. AllValid patch values are refused over
  // a non-nullable array even though none of them is null.
  const Case cases[] = {
      {"value outside the storage", array,
       decimal_patches(3, 0, {1}, decimals(DecimalType::I32, {300}, d)),
       "Other error: Patch value at 0 does not fit the I8 storage of decimal(2,0)"},
      {"storage narrower than the precision", decimals(DecimalType::I8, {1, 2, 3}, d10),
       decimal_patches(3, 0, {1}, decimals(DecimalType::I64, {5}, d10)),
       "Other error: patch_typed: I8 cannot represent every value in decimal(10,0)."},
      {"position outside the array", array,
       Patches::from_parts_unchecked(3, 0,
                                     PrimitiveArray::from_values<uint32_t>({7}, Validity::non_nullable()).into_array(),
                                     decimals(DecimalType::I8, {5}, d), std::nullopt, std::nullopt),
       "Other error: index 7 exceeds len 3"},
      {"another scale", array, decimal_patches(3, 0, {1}, decimals(DecimalType::I8, {5}, DecimalDType(2, 1))),
       "Other error: Patch values of decimal(2,1) cannot patch an array of decimal(2,0)"},
      {"nullable values over a non-nullable array", array,
       decimal_patches(3, 0, {1}, decimals(DecimalType::I8, {5}, d, Validity::all_valid())),
       "Other error: Can't patch a non-nullable validity with nullable validity"},
  };
  for (const Case& c : cases) {
    const TarnelResult<ArrayRef> r = DecimalArray::patch(c.array, c.patches, ctx);
    // A patch that is accepted becomes the text ok, so it fails the comparison without reading an
    // error that does not exist.
    EXPECT_EQ(r.ok() ? std::string("ok") : r.error().to_string(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
