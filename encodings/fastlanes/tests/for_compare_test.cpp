// Ordering comparisons on a frame of reference over bit-packed offsets,
// answered on the packed offsets, against the plain values: signed and
// unsigned types whose range spans more than half the type (offsets above
// the signed maximum), constants below, inside and above the range, nulls.
#include <gtest/gtest.h>

#include <limits>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/binary/operator.hpp>

#include "bitpacked_cases.hpp"
#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

template <class T>
ArrayRef for_over_bitpacked(const PrimitiveArray& values, ExecutionCtx& ctx) {
  const ArrayRef encoded = *for_compress(values, ctx);
  const PrimitiveArray offsets = *to_primitive(FoRArray::from_array(encoded)->encoded(), ctx);
  // Offsets above the signed maximum read as negative, which the encoder
  // leaves unpacked; a file may still hold them packed at full width.
  TarnelResult<ArrayRef> patched = bitpack_encode(offsets, 6, std::nullopt, ctx);
  const ArrayRef packed =
      patched.ok() ? *std::move(patched) : *bitpack_encode_unchecked(offsets, static_cast<uint8_t>(sizeof(T) * 8));
  return *FoRArray::try_new(packed, FoRArray::from_array(encoded)->reference());
}

template <class T>
void check_type(T low, T high) {
  SCOPED_TRACE(ptype_name(ptype_of<T>));
  ExecutionCtx ctx(session());
  std::mt19937_64 rng(sizeof(T));
  const size_t n = 3000;
  std::vector<std::optional<T>> rows(n);
  for (size_t i = 0; i < n; ++i) {
    // Mostly near the low end (6 bits), some anywhere in [low, high] (patches).
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    const uint64_t step = rng() % 20 == 0 ? rng() % (span + 1 == 0 ? ~uint64_t{0} : span + 1) : rng() % 64;
    rows[i] = i % 11 == 0 ? std::nullopt : std::optional<T>(static_cast<T>(static_cast<uint64_t>(low) + step));
  }
  rows[1] = low;
  rows[2] = high;
  const ArrayRef column = for_over_bitpacked<T>(nullable<T>(rows, low), ctx);
  ASSERT_TRUE(BitPackedArray::from_array(FoRArray::from_array(column)->encoded()).has_value());
  const T below = low == std::numeric_limits<T>::min() ? low : static_cast<T>(low - 1);
  for (const T c : {below, low, static_cast<T>(low + 10), static_cast<T>(low + 63), high,
                    std::numeric_limits<T>::max(), std::numeric_limits<T>::min()}) {
    for (const CompareOperator op : {CompareOperator::Gt, CompareOperator::Gte, CompareOperator::Lt, CompareOperator::Lte}) {
      SCOPED_TRACE(fmt::format("x {} {}", compare_symbol(op), c));
      const ArrayRef constant = ConstantArray::make(Scalar::primitive(c, Nullability::NonNullable), n);
      const BoolArray bools = *to_bool(*binary_array(column, constant, to_operator(op)), ctx);
      const Mask valid = *bools.validity().to_logical(n, ctx);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(cases::mask_bit(valid, i), rows[i].has_value()) << "validity of row " << i;
        if (rows[i]) {
          const T v = *rows[i];
          ASSERT_EQ(bools.value(i), compare_holds(op, v < c ? -1 : (v > c ? 1 : 0))) << "row " << i << " = " << +v;
        }
      }
    }
  }
}

TEST(FoRCompare, OrderingsOnBitPackedOffsetsAgreeWithTheValues) {
  check_type<int8_t>(-120, 127);
  check_type<uint8_t>(3, 250);
  check_type<int16_t>(-30000, 32000);
  check_type<int32_t>(-5, 1000);
  check_type<uint32_t>(7, 4000000000U);
  check_type<int64_t>(std::numeric_limits<int64_t>::min() + 5, std::numeric_limits<int64_t>::max() - 3);
  check_type<uint64_t>(100, 1000000);
}

}  // namespace
}  // namespace tarnel::fastlanes
