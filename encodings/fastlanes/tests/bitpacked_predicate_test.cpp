// Between and compare on packed blocks against the plain values the column
// stands for: every integer type, widths from 0 to the type's own, patches
// with each index type, each validity form, and first rows anywhere in a
// block; plus the declines and the files whose patches break their order.
#include <gtest/gtest.h>

#include <limits>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/mask/mask.hpp>

#include "bitpacked_cases.hpp"
#include "bitpacking/bitpacked_blocks.hpp"
#include "bitpacking/compute/stream_predicate.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;
using cases::Column;

struct Shape {
  uint64_t total, start, len;
};
// One block from its start, a cut inside one block, 64-aligned and ragged
// offsets over several blocks, a cut that ends on a block boundary.
constexpr Shape kShapes[] = {{1024, 0, 1024}, {1100, 1000, 10}, {3000, 64, 2900}, {5000, 10, 4000},
                             {3000, 100, 1948}, {2048, 0, 2048}, {1, 0, 1}};

std::vector<bool> bits_of(const ArrayRef& result) {
  const BoolArray bools = *BoolArray::from_array(result);
  std::vector<bool> out(bools.len());
  for (uint64_t i = 0; i < bools.len(); ++i) out[i] = bools.value(i);
  return out;
}

template <class T>
void expect_result(const ArrayRef& result, const Column<T>& column, bool nullable, auto&& truth) {
  ASSERT_EQ(result.len(), column.values.size());
  ASSERT_EQ(result.dtype(), DType::boolean(nullable ? Nullability::Nullable : Nullability::NonNullable));
  const std::vector<bool> bits = bits_of(result);
  for (size_t i = 0; i < bits.size(); ++i) {
    // Null rows too: their bit is the predicate on the row's patched value.
    ASSERT_EQ(bits[i], truth(column.values[i])) << "row " << i;
  }
  const Validity validity = *result.validity();
  ExecutionCtx ctx(session());
  const Mask mask = *validity.to_logical(result.len(), ctx);
  for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(cases::mask_bit(mask, i), column.valid[i]) << "validity of row " << i;
}

template <class T>
void check_column(const Column<T>& column, std::mt19937_64& rng) {
  SCOPED_TRACE(column.name);
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(column.array);
  // Constants from the column itself (so that equality hits), and the extremes.
  std::vector<T> constants = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T{0}};
  for (int k = 0; k < 2 && !column.values.empty(); ++k) constants.push_back(column.values[rng() % column.values.size()]);
  const bool nullable = column.array.dtype().is_nullable();
  for (const T c : constants) {
    const ArrayRef constant = ConstantArray::make(Scalar::primitive(c, Nullability::NonNullable), column.array.len());
    for (uint8_t code = 0; code < 6; ++code) {
      const auto op = static_cast<CompareOperator>(code);
      SCOPED_TRACE(fmt::format("x {} {}", compare_symbol(op), c));
      const std::optional<ArrayRef> result = *bitpacked_compare(array, constant, op, ctx);
      ASSERT_TRUE(result.has_value());
      expect_result(*result, column, nullable, [&](T v) {
        return compare_holds(op, v < c ? -1 : (v > c ? 1 : 0));
      });
    }
    const T d = column.values.empty() ? T{0} : column.values[rng() % column.values.size()];
    const T lo = std::min(c, d);
    const T hi = std::max(c, d);
    const ArrayRef upper = ConstantArray::make(Scalar::primitive(hi, Nullability::NonNullable), column.array.len());
    for (const Strictness ls : {Strictness::Strict, Strictness::NonStrict}) {
      for (const Strictness us : {Strictness::Strict, Strictness::NonStrict}) {
        SCOPED_TRACE(fmt::format("{} {} x {} {}", lo, strictness_symbol(ls), strictness_symbol(us), hi));
        const std::optional<ArrayRef> result =
            *bitpacked_between(array, ConstantArray::make(Scalar::primitive(lo, Nullability::NonNullable), column.array.len()),
                               upper, BetweenOptions{ls, us}, ctx);
        ASSERT_TRUE(result.has_value());
        expect_result(*result, column, nullable, [&](T v) {
          return (ls == Strictness::Strict ? lo < v : lo <= v) && (us == Strictness::Strict ? v < hi : v <= hi);
        });
      }
    }
  }
}

template <class T>
void check_type() {
  constexpr unsigned bits = sizeof(T) * 8;
  std::mt19937_64 rng(bits);
  // Index types and validity forms rotate over the shapes and widths, so
  // every pair of them meets every type.
  size_t turn = 0;
  for (const Shape& shape : kShapes) {
    for (const unsigned width : {0U, 3U, bits / 2 + 1, bits}) {
      for (int k = 0; k < 2; ++k, ++turn) {
        const PType index_type = cases::kIndexTypes[turn % 4];
        const cases::ValidityForm form = cases::kValidityForms[(turn / 4 + turn) % 4];
        if (!cases::index_type_fits(index_type, shape.total)) continue;
        check_column<T>(
            cases::packed_column<T>(rng(), shape.total, shape.start, shape.len, width, 50, index_type, form), rng);
      }
    }
  }
}

TEST(BitPackedPredicate, AgreesWithThePlainValuesForEveryType) {
  check_type<uint8_t>();
  check_type<uint16_t>();
  check_type<uint32_t>();
  check_type<uint64_t>();
  check_type<int8_t>();
  check_type<int16_t>();
  check_type<int32_t>();
  check_type<int64_t>();
}

TEST(BitPackedPredicate, DeclinesConstantsOfAnotherTypeAndColumns) {
  ExecutionCtx ctx(session());
  const Column<uint32_t> column =
      cases::packed_column<uint32_t>(1, 100, 0, 100, 5, 0, PType::U8, cases::ValidityForm::NonNullable);
  const BitPackedArray array = *BitPackedArray::from_array(column.array);
  const ArrayRef wide = ConstantArray::make(Scalar::primitive(uint64_t{3}, Nullability::NonNullable), 100);
  const ArrayRef same = ConstantArray::make(Scalar::primitive(uint32_t{3}, Nullability::NonNullable), 100);
  const ArrayRef column_operand = column.array;
  EXPECT_FALSE(bitpacked_compare(array, wide, CompareOperator::Lt, ctx)->has_value());
  EXPECT_FALSE(bitpacked_compare(array, column_operand, CompareOperator::Lt, ctx)->has_value());
  EXPECT_FALSE(bitpacked_between(array, wide, same, BetweenOptions{}, ctx)->has_value());
  EXPECT_FALSE(bitpacked_between(array, same, column_operand, BetweenOptions{}, ctx)->has_value());
  // A nullable constant makes a nullable result over a non-nullable column.
  const ArrayRef nullable_constant = ConstantArray::make(Scalar::primitive(uint32_t{3}, Nullability::Nullable), 100);
  const ArrayRef result = **bitpacked_compare(array, nullable_constant, CompareOperator::Lt, ctx);
  EXPECT_TRUE(result.dtype().is_nullable());
  EXPECT_EQ(result.validity()->kind(), Validity::Kind::AllValid);
}

// Bounds used as they stand: equal bounds pass their value only with both
// sides inclusive, crossed bounds pass nothing, the type's whole range
// everything; and the order of the array's own type decides.
TEST(BitPackedPredicate, BoundsAndOrdersAtTheEdges) {
  ExecutionCtx ctx(session());
  const ArrayRef u8s = *bitpack_encode_unchecked(prim<uint8_t>({0, 5, 200, 255}), 8);
  const ArrayRef i32s = *bitpack_encode_unchecked(prim<int32_t>({-1, 1, 2, std::numeric_limits<int32_t>::min()}), 32);
  const ArrayRef u32s = *bitpack_encode_unchecked(prim<uint32_t>({4294967295U, 1, 2, 2147483648U}), 32);
  auto between = [&](const ArrayRef& array, uint8_t lo, uint8_t hi, Strictness ls, Strictness us) {
    const ArrayRef lower = ConstantArray::make(Scalar::primitive(lo, Nullability::NonNullable), array.len());
    const ArrayRef upper = ConstantArray::make(Scalar::primitive(hi, Nullability::NonNullable), array.len());
    return bits_of(**bitpacked_between(*BitPackedArray::from_array(array), lower, upper, BetweenOptions{ls, us}, ctx));
  };
  auto compare = [&](const ArrayRef& array, auto c, CompareOperator op) {
    const ArrayRef constant = ConstantArray::make(Scalar::primitive(c, Nullability::NonNullable), array.len());
    return bits_of(**bitpacked_compare(*BitPackedArray::from_array(array), constant, op, ctx));
  };
  using B = std::vector<bool>;
  const Strictness in = Strictness::NonStrict;
  const Strictness ex = Strictness::Strict;
  EXPECT_EQ(between(u8s, 5, 5, in, in), (B{false, true, false, false}));
  EXPECT_EQ(between(u8s, 5, 5, ex, in), (B{false, false, false, false}));
  EXPECT_EQ(between(u8s, 5, 5, in, ex), (B{false, false, false, false}));
  EXPECT_EQ(between(u8s, 200, 5, in, in), (B{false, false, false, false}));
  EXPECT_EQ(between(u8s, 0, 255, in, in), (B{true, true, true, true}));
  EXPECT_EQ(between(u8s, 0, 255, ex, ex), (B{false, true, true, false}));
  EXPECT_EQ(compare(u32s, uint32_t{1}, CompareOperator::Gt), (B{true, false, true, true}));
  EXPECT_EQ(compare(i32s, int32_t{1}, CompareOperator::Gt), (B{false, false, true, false}));
  EXPECT_EQ(compare(i32s, int32_t{0}, CompareOperator::Lt), (B{true, false, false, true}));
  EXPECT_EQ(compare(u32s, uint32_t{4294967295U}, CompareOperator::Gte), (B{true, false, false, false}));
  EXPECT_EQ(compare(u32s, uint32_t{4294967295U}, CompareOperator::Gt), (B{false, false, false, false}));
}

// Patches that are not in ascending order, or lie below their offset, are
// errors rather than writes outside the result; a patch past the rows was
// never one of the array's and is not applied.
TEST(BitPackedPredicate, PatchesOutOfOrderAreErrors) {
  ExecutionCtx ctx(session());
  const std::vector<uint16_t> zeros(2048, 0);
  const ArrayRef encoded =
      *bitpack_encode_unchecked(PrimitiveArray::from_values(std::span<const uint16_t>(zeros), Validity::non_nullable()), 2);
  const struct {
    const char* name;
    std::vector<uint32_t> indices;
    uint64_t offset;
    bool fails;
  } cases[] = {{"descending across blocks", {1500, 10}, 0, true},
               {"descending inside a block", {20, 10}, 0, true},
               {"below the offset", {3, 1500}, 5, true},
               {"past the rows", {10, 2048}, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> values(c.indices.size(), 9);
    const Patches patches = Patches::from_parts_unchecked(
        2048, c.offset, PrimitiveArray::from_values(std::span<const uint32_t>(c.indices), Validity::non_nullable()).into_array(),
        PrimitiveArray::from_values(std::span<const uint16_t>(values), Validity::non_nullable()).into_array(), std::nullopt,
        std::nullopt);
    const ArrayRef array = *BitPackedArray::try_new(BitPackedArray::from_array(encoded)->packed(), PType::U16,
                                                    Validity::non_nullable(), patches, 2, 2048, 0);
    const ArrayRef constant = ConstantArray::make(Scalar::primitive(uint16_t{9}, Nullability::NonNullable), 2048);
    const TarnelResult<std::optional<ArrayRef>> result =
        bitpacked_compare(*BitPackedArray::from_array(array), constant, CompareOperator::Eq, ctx);
    EXPECT_EQ(result.ok(), !c.fails);
    if (!c.fails) {
      const std::vector<bool> bits = bits_of(**result);
      for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(bits[i], i == 10) << "row " << i;
    }
  }
}

// A block's result bits land at the block's first row: aligned rows are
// whole words, others straddle them; the earlier call's bits below the
// first row stay, nothing past the last needed word is written, and the
// bits above the last row are zero.
TEST(BitPackedPredicate, BlockBitsLandAtTheirRows) {
  std::mt19937_64 rng(7);
  uint64_t block[16];
  for (uint64_t& w : block) w = rng();
  auto block_bit = [&](uint64_t slot) { return ((block[slot / 64] >> (slot % 64)) & 1) != 0; };
  const struct {
    uint64_t position, first, count;
  } cases[] = {{0, 0, 64}, {0, 0, 1024}, {0, 0, 100}, {1000, 0, 1024}, {0, 1000, 24}, {24, 0, 26},
               {37, 10, 1014}, {64, 0, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " first " << c.first << " count " << c.count);
    const uint64_t end = c.position + c.count;
    const uint64_t needed = (end + 63) / 64;
    // Bits below the position as an earlier call left them; the rest garbage.
    std::vector<uint64_t> words(needed + 1, 0xA5A5A5A5A5A5A5A5);
    for (const bool flip : {false, true}) {
      std::vector<uint64_t> out = words;
      predicate::write_block_bits(std::span<uint64_t>(out.data(), needed), c.position, block, c.first, c.count,
                                  flip ? ~uint64_t{0} : 0);
      for (uint64_t b = 0; b < needed * 64; ++b) {
        const bool bit = ((out[b / 64] >> (b % 64)) & 1) != 0;
        if (b < c.position) {
          ASSERT_EQ(bit, ((words[b / 64] >> (b % 64)) & 1) != 0) << "earlier bit " << b;
        } else if (b < end) {
          ASSERT_EQ(bit, block_bit(c.first + b - c.position) != flip) << "bit " << b;
        } else if (c.count != 0) {
          ASSERT_FALSE(bit) << "bit past the rows " << b;
        }
      }
      EXPECT_EQ(out[needed], words[needed]) << "a word past the rows was written";
    }
  }
  std::vector<uint64_t> short_words(31);
  EXPECT_DEATH(predicate::write_block_bits(short_words, 1000, block, 0, 1024, 0),
               "words slice has 31 entries, need at least 32");
}

// The patched sink over an array at offset 1000 with 50 rows and patches at
// rows 23 and 24: the first call (24 rows) applies the first, the second
// (26 rows) the other, and each block's bits follow the patched values.
TEST(BitPackedPredicate, PatchCursorMovesWithTheBlocks) {
  ExecutionCtx ctx(session());
  const ArrayRef zeros = *bitpack_encode_unchecked(prim<uint16_t>(std::vector<uint16_t>(2048, 0)), 1);
  const ArrayRef sliced = *bitpacked_slice(*BitPackedArray::from_array(zeros), 1000, 1050, ctx);
  const BitPackedArray array = *BitPackedArray::from_array(sliced);
  ASSERT_EQ(array.offset(), 1000);
  const std::vector<uint32_t> indices = {7 + 23, 7 + 24};
  const std::vector<uint16_t> values = {5, 5};
  const uint64_t offset = 7;
  const predicate::StreamPredicate<uint16_t> eq5 = predicate::compare_predicate<uint16_t>(CompareOperator::Eq, 5);
  std::vector<uint64_t> words(1);
  predicate::PatchCursor cursor;
  predicate::PatchedPredicateSink<uint16_t, uint32_t> sink(
      cursor, indices, values, offset, predicate::PlainPredicateSink<uint16_t>(words, eq5, array.bit_width()));
  const uint16_t* packed = reinterpret_cast<const uint16_t*>(array.packed_bytes().data());
  sink(packed, 1000, 24, 0);
  EXPECT_EQ(cursor.next, 1);
  EXPECT_EQ(words[0], uint64_t{1} << 23);
  sink(packed + fl_packed_words<uint16_t>(1), 0, 26, 24);
  EXPECT_EQ(cursor.next, 2);
  EXPECT_EQ(words[0], uint64_t{3} << 23);
  EXPECT_FALSE(sink.broken());
}

// Width 0 leaves every value to the patches; indices of each type give the
// same bits.
TEST(BitPackedPredicate, WidthZeroWithPatchesOfEveryIndexType) {
  ExecutionCtx ctx(session());
  const ArrayRef zeros = *bitpack_encode_unchecked(prim<uint16_t>({0, 0, 0, 0, 0}), 0);
  const ArrayRef constant = ConstantArray::make(Scalar::primitive(uint16_t{0}, Nullability::NonNullable), 5);
  for (const PType index_type : cases::kIndexTypes) {
    SCOPED_TRACE(ptype_name(index_type));
    const ArrayRef indices = match_each_unsigned_integer_ptype(index_type, [&]<class I>() {
      return prim<I>({I{1}, I{3}}).into_array();
    });
    const Patches patches = *Patches::try_new(5, 0, indices, prim<uint16_t>({7, 9}).into_array());
    const ArrayRef array = *BitPackedArray::try_new(BitPackedArray::from_array(zeros)->packed(), PType::U16,
                                                    Validity::non_nullable(), patches, 0, 5, 0);
    const ArrayRef result = **bitpacked_compare(*BitPackedArray::from_array(array), constant, CompareOperator::Eq, ctx);
    EXPECT_EQ(bits_of(result), (std::vector<bool>{true, false, true, false, true}));
  }
}

// Patches laid over a decoded block for the constancy walk: the window's
// edges, a patch offset, a repeated row, and a pair before and after.
TEST(BitPackedPatchOverlay, WritesThePairsOfItsWindow) {
  const struct {
    const char* name;
    uint64_t start, end, offset;
    std::vector<uint32_t> indices;
    std::vector<uint16_t> values;
    std::vector<std::pair<size_t, uint16_t>> written;
  } cases[] = {
      {"no pair inside", 100, 200, 0, {10, 300}, {1, 2}, {}},
      {"edges", 100, 200, 0, {99, 100, 199, 200}, {1, 2, 3, 4}, {{0, 2}, {99, 3}}},
      {"patch offset", 0, 1024, 100, {103}, {5}, {{3, 5}}},
      {"repeated row keeps the later value", 0, 10, 0, {4, 4}, {1, 2}, {{4, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> block(c.end - c.start, 0xEEEE);
    std::vector<uint16_t> expected = block;
    for (const auto& [at, v] : c.written) expected[at] = v;
    blocks::apply_chunk_patches<uint16_t, uint32_t>(block, c.start, c.end, c.indices, c.values, c.offset);
    EXPECT_EQ(block, expected);
  }
  // Indices of a signed type are refused before anything is written.
  std::vector<uint16_t> block(4);
  const std::vector<uint16_t> values = {1};
  const TarnelResult<void> signed_indices =
      blocks::apply_chunk_patches<uint16_t>(block, 0, 4, prim<int32_t>({1}), values, 0);
  ASSERT_FALSE(signed_indices.ok());
  EXPECT_EQ(signed_indices.error().to_string(), "Other error: Unsupported ptype i32");
  EXPECT_EQ(block, std::vector<uint16_t>(4));
}

}  // namespace
}  // namespace tarnel::fastlanes
