// Ordering comparisons and betweens on a frame of reference over bit-packed
// offsets, answered on the packed offsets, against the plain values: signed
// and unsigned types whose range spans more than half the type (offsets
// above the signed maximum), constants below, inside and above the range,
// nulls; and nodes whose sums wrap, compared, tested and cast.
#include <gtest/gtest.h>

#include <limits>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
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
struct Column {
  std::vector<std::optional<T>> rows;
  ArrayRef array;
  std::vector<T> constants;  // below, inside and above the rows' range
};

template <class T>
Column<T> column_of(T low, T high, ExecutionCtx& ctx) {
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
  ArrayRef array = for_over_bitpacked<T>(nullable<T>(rows, low), ctx);
  const T below = low == std::numeric_limits<T>::min() ? low : static_cast<T>(low - 1);
  return {std::move(rows), std::move(array),
          {below, low, static_cast<T>(low + 10), static_cast<T>(low + 63), high, std::numeric_limits<T>::max(),
           std::numeric_limits<T>::min()}};
}

// `result` holds `holds(v)` at every valid row v, and nulls at the others.
template <class T, class Holds>
void expect_rows(const ArrayRef& result, const std::vector<std::optional<T>>& rows, Holds holds, ExecutionCtx& ctx) {
  const BoolArray bools = *to_bool(result, ctx);
  const Mask valid = *bools.validity().to_logical(rows.size(), ctx);
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(cases::mask_bit(valid, i), rows[i].has_value()) << "validity of row " << i;
    if (rows[i]) {
      ASSERT_EQ(bools.value(i), holds(*rows[i])) << "row " << i << " = " << +*rows[i];
    }
  }
}

template <class T>
void check_type(T low, T high) {
  SCOPED_TRACE(ptype_name(ptype_of<T>));
  ExecutionCtx ctx(session());
  const Column<T> column = column_of<T>(low, high, ctx);
  ASSERT_TRUE(BitPackedArray::from_array(FoRArray::from_array(column.array)->encoded()).has_value());
  const size_t n = column.rows.size();
  for (const T c : column.constants) {
    for (const CompareOperator op : {CompareOperator::Gt, CompareOperator::Gte, CompareOperator::Lt, CompareOperator::Lte}) {
      SCOPED_TRACE(fmt::format("x {} {}", compare_symbol(op), c));
      const ArrayRef constant = ConstantArray::make(Scalar::primitive(c, Nullability::NonNullable), n);
      expect_rows<T>(
          *binary_array(column.array, constant, to_operator(op)), column.rows,
          [&](T v) { return compare_holds(op, v < c ? -1 : (v > c ? 1 : 0)); }, ctx);
    }
  }
}

// lower < x < upper with each side strict or not, over every pair of the
// constants (empty ranges too), through the between function.
template <class T>
void check_between(const ArrayRef& array, const std::vector<std::optional<T>>& rows, const std::vector<T>& constants) {
  ExecutionCtx ctx(session());
  const size_t n = rows.size();
  for (const T lower : constants) {
    for (const T upper : constants) {
      for (const Strictness ls : {Strictness::NonStrict, Strictness::Strict}) {
        for (const Strictness us : {Strictness::NonStrict, Strictness::Strict}) {
          const bool lower_strict = ls == Strictness::Strict;
          const bool upper_strict = us == Strictness::Strict;
          SCOPED_TRACE(fmt::format("{} {} x {} {}", +lower, lower_strict ? "<" : "<=", upper_strict ? "<" : "<=", +upper));
          const ArrayRef between = *between_array(array, ConstantArray::make(Scalar::primitive(lower, Nullability::NonNullable), n),
                                                  ConstantArray::make(Scalar::primitive(upper, Nullability::NonNullable), n),
                                                  BetweenOptions{ls, us});
          expect_rows<T>(
              between, rows,
              [&](T v) {
                return (lower_strict ? lower < v : lower <= v) && (upper_strict ? v < upper : v <= upper);
              },
              ctx);
        }
      }
    }
  }
}

template <class T>
void check_between_type(T low, T high) {
  SCOPED_TRACE(ptype_name(ptype_of<T>));
  ExecutionCtx ctx(session());
  const Column<T> column = column_of<T>(low, high, ctx);
  check_between<T>(column.array, column.rows, column.constants);
}

// The types and value ranges of the columns.
template <class Check>
void for_each_range(Check check) {
  check(int8_t{-120}, int8_t{127});
  check(uint8_t{3}, uint8_t{250});
  check(int16_t{-30000}, int16_t{32000});
  check(int32_t{-5}, int32_t{1000});
  check(uint32_t{7}, uint32_t{4000000000U});
  check(std::numeric_limits<int64_t>::min() + 5, std::numeric_limits<int64_t>::max() - 3);
  check(uint64_t{100}, uint64_t{1000000});
}

TEST(FoRCompare, OrderingsOnBitPackedOffsetsAgreeWithTheValues) {
  for_each_range([](auto low, auto high) { check_type<decltype(low)>(low, high); });
}

TEST(FoRBetween, BoundsOnBitPackedOffsetsAgreeWithTheValues) {
  for_each_range([](auto low, auto high) { check_between_type<decltype(low)>(low, high); });
}

// Valid nodes whose reference is not the minimum: some sums wrap, through
// the packed offsets or through a patch, so the values are not in the order
// of their offsets and some lie below the reference.
struct WrappingNode {
  std::string name;
  ArrayRef array;
  std::vector<int64_t> values;  // what the node holds
};

template <class T>
WrappingNode wrapping_node(std::string name, T reference, const std::vector<T>& offsets, uint8_t width) {
  using U = std::make_unsigned_t<T>;
  ExecutionCtx ctx(session());
  // bitpack_encode keeps the offsets too wide for the width as patches.
  const ArrayRef packed = *bitpack_encode(prim<T>(offsets), width, std::nullopt, ctx);
  std::vector<int64_t> values;
  for (const T o : offsets) {
    values.push_back(static_cast<T>(static_cast<U>(static_cast<U>(reference) + static_cast<U>(o))));
  }
  return {std::move(name), *FoRArray::try_new(packed, Scalar::primitive(reference, Nullability::NonNullable)),
          std::move(values)};
}

std::vector<WrappingNode> wrapping_nodes() {
  return {
      wrapping_node<uint8_t>("u8 250 + [3, 10] = [253, 4]", 250, {3, 10}, 4),
      wrapping_node<int8_t>("i8 100 + [0, 50] = [100, -106]", 100, {0, 50}, 6),
      wrapping_node<uint16_t>("u16 65000 + [1, 2, patch 1000] = [65001, 65002, 464]", 65000, {1, 2, 1000}, 2),
      wrapping_node<int64_t>("i64 max - 1 + [0, 3] = [max - 1, min + 1]", std::numeric_limits<int64_t>::max() - 1,
                             {0, 3}, 2),
  };
}

TEST(FoRCompare, OrderingsAreRightWhereSumsWrap) {
  ExecutionCtx ctx(session());
  for (const WrappingNode& node : wrapping_nodes()) {
    SCOPED_TRACE(node.name);
    ASSERT_EQ(decoded_rows(node.array), Rows(node.values.begin(), node.values.end()));
    match_each_integer_ptype(node.array.dtype().as_ptype(), [&]<class T>() {
      std::vector<T> constants = {std::numeric_limits<T>::min(), T{0}, static_cast<T>(100),
                                  std::numeric_limits<T>::max()};
      for (const int64_t v : node.values) {
        constants.push_back(static_cast<T>(v));
        constants.push_back(static_cast<T>(static_cast<T>(v) - 1));
      }
      for (const T c : constants) {
        for (const CompareOperator op :
             {CompareOperator::Lt, CompareOperator::Lte, CompareOperator::Gt, CompareOperator::Gte}) {
          SCOPED_TRACE(fmt::format("x {} {}", compare_symbol(op), c));
          const ArrayRef constant =
              ConstantArray::make(Scalar::primitive(c, Nullability::NonNullable), node.array.len());
          const BoolArray bools = *to_bool(*binary_array(node.array, constant, to_operator(op)), ctx);
          for (size_t i = 0; i < node.values.size(); ++i) {
            const T v = static_cast<T>(node.values[i]);
            ASSERT_EQ(bools.value(i), compare_holds(op, v < c ? -1 : (v > c ? 1 : 0))) << "row " << i;
          }
        }
      }
    });
  }
}

TEST(FoRBetween, BoundsAreRightWhereSumsWrap) {
  for (const WrappingNode& node : wrapping_nodes()) {
    SCOPED_TRACE(node.name);
    match_each_integer_ptype(node.array.dtype().as_ptype(), [&]<class T>() {
      std::vector<std::optional<T>> rows;
      std::vector<T> constants = {std::numeric_limits<T>::min(), T{0}, static_cast<T>(100),
                                  std::numeric_limits<T>::max()};
      for (const int64_t v : node.values) {
        rows.emplace_back(static_cast<T>(v));
        constants.push_back(static_cast<T>(v));
        constants.push_back(static_cast<T>(static_cast<T>(v) - 1));
      }
      check_between<T>(node.array, rows, constants);
    });
  }
}

// A cast moves onto the distances and the reference only where that gives
// the cast of the values; where sums wrap it is left to the decoded values.
TEST(FoRCast, WideningIsRightWhereSumsWrap) {
  for (const WrappingNode& node : wrapping_nodes()) {
    SCOPED_TRACE(node.name);
    const bool is_signed = ptype_is_signed_int(node.array.dtype().as_ptype());
    for (const PType to : is_signed ? std::vector<PType>{PType::I16, PType::I32, PType::I64}
                                    : std::vector<PType>{PType::U16, PType::U32, PType::U64, PType::I64}) {
      if (ptype_byte_width(to) <= ptype_byte_width(node.array.dtype().as_ptype())) continue;
      SCOPED_TRACE(ptype_name(to));
      const ArrayRef cast = *(*node.array.cast(DType::primitive(to, Nullability::NonNullable))).optimized(&session());
      EXPECT_EQ(decoded_rows(cast), Rows(node.values.begin(), node.values.end()));
    }
  }
}

// Where no sum can wrap the cast still stays on the distances.
TEST(FoRCast, StaysEncodedWhereNoSumWraps) {
  ExecutionCtx ctx(session());
  const ArrayRef packed = *bitpack_encode(prim<uint8_t>({0, 5, 7}), 3, std::nullopt, ctx);
  const ArrayRef array = *FoRArray::try_new(packed, Scalar::primitive(uint8_t{248}, Nullability::NonNullable));
  const ArrayRef cast = *(*array.cast(DType::primitive(PType::U16, Nullability::NonNullable))).optimized(&session());
  EXPECT_TRUE(cast.is<FoR>());
  EXPECT_EQ(decoded_rows(cast), (Rows{248, 253, 255}));
}

}  // namespace
}  // namespace tarnel::fastlanes
