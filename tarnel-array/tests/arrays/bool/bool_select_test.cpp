// Take, filter and slice of boolean arrays, checked against plain booleans.
#include <gtest/gtest.h>

#include <random>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/bool/bool_filter.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/bools.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// Checks take, filter and slice by unpacking the bits and the validity of a result into
// std::vector<bool> and comparing them with rows written out by hand or gathered by a plain loop.
// The operations are called on BoolArray itself, and `**` unwraps first the result and then the
// optional holding the new array. Random inputs come from generators with fixed seeds, so a
// failure repeats. The last tests call the bit-packing functions directly and compare them with
// bitwise loops.
std::vector<bool> bits_of(const BitBuffer& bits) {
  std::vector<bool> out;
  for (const bool b : bits.iter()) out.push_back(b);
  return out;
}

// Reads the stored bits only, so a null row shows whatever bit lies under it; validity_of gives
// the other half. `a` must be a bool array, because the outcome of from_array is used unchecked.
std::vector<bool> values_of(const ArrayRef& a) { return bits_of(BoolArray::from_array(a)->bit_buffer()); }

BitBuffer from_bools(const std::vector<bool>& values) { return BitBufferMut::from_iter(values).freeze(); }

// Uniform masks are answered by the two checks first, so values() is read only for a mask that has
// both true and false rows.
std::vector<bool> validity_of(const ArrayRef& a, ExecutionCtx& ctx) {
  Mask m = *BoolArray::from_array(a)->validity().to_logical(a.len(), ctx);
  if (m.all_true()) return std::vector<bool>(a.len(), true);
  if (m.all_false()) return std::vector<bool>(a.len(), false);
  return bits_of(m.values()->bit_buffer());
}

ArrayRef valid_bits(std::vector<bool> values) { return BoolArray::from_bit_buffer(from_bools(values)).into_array(); }

TEST(BoolTake, GathersBitsAndTakesTheValidity) {
  ExecutionCtx ctx(array_library_session());
  BoolArray a = BoolArray::make(from_bools({true, false, false, true}), Validity::from_array(valid_bits({true, true, false, false})));
  // Index 3 appears twice and gives its row twice. Bits 3, 0 and 3 are true, true, true, and the
  // validity at the same positions is false, true, false.
  ArrayRef indices = PrimitiveArray::from_values<uint8_t>({3, 0, 3}, Validity::non_nullable()).into_array();
  ArrayRef taken = **a.take(indices, ctx);
  EXPECT_EQ(values_of(taken), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(validity_of(taken, ctx), (std::vector<bool>{false, true, false}));
}

TEST(BoolTake, NullIndicesGiveNullRows) {
  ExecutionCtx ctx(array_library_session());
  BoolArray a = BoolArray::make(from_bools({true, false, true}), Validity::non_nullable());
  // Index 7 lies beyond the three rows, but its row is null, so it must not count as out of
  // bounds. The nullable indices also make the result nullable although the array itself is not.
  ArrayRef indices =
      PrimitiveArray::from_values<int32_t>({7, 2}, Validity::from_array(valid_bits({false, true}))).into_array();
  ArrayRef taken = **a.take(indices, ctx);
  EXPECT_EQ(taken.dtype(), DType::boolean(Nullability::Nullable));
  EXPECT_EQ(values_of(taken), (std::vector<bool>{true, true}));  // row 0 reads the bit of row 0
  EXPECT_EQ(validity_of(taken, ctx), (std::vector<bool>{false, true}));

  // With no valid index there is nothing to gather: the result is a constant null with one row per
  // index.
  ArrayRef all_null = PrimitiveArray::from_values<uint64_t>({1, 2}, Validity::all_invalid()).into_array();
  ArrayRef nulls = **a.take(all_null, ctx);
  EXPECT_EQ(as_constant(nulls), Scalar::null(DType::boolean(Nullability::Nullable)));
  EXPECT_EQ(nulls.len(), 2u);
}

TEST(BoolTake, IndicesOutsideTheArrayAreErrorsOnEveryPath) {
  // Index lists from files are checked before any bit is read, whichever
  // gather (expanded bytes or in place) serves the array's length.
  ExecutionCtx ctx(array_library_session());
  for (const uint64_t len : {uint64_t{10}, uint64_t{5000}}) {
    BoolArray a = BoolArray::make(BitBuffer::new_set(len), Validity::non_nullable());
    struct Case {
      ArrayRef indices;
      std::string error;
    };
    // The first case has the smallest bad index, the length itself. The int8_t -1 is reported as
    // its value widened to 64 unsigned bits, so negative indices are refused as too large. In the
    // third case the bad index is valid and its neighbour null, which shows that a nullable index
    // list is still checked where it is valid.
    const Case cases[] = {
        {PrimitiveArray::from_values<uint64_t>({0, len}, Validity::non_nullable()).into_array(),
         fmt::format("Out of bounds error: index {} out of bounds from 0 to {}", len, len)},
        {PrimitiveArray::from_values<int8_t>({1, -1}, Validity::non_nullable()).into_array(),
         fmt::format("Out of bounds error: index 18446744073709551615 out of bounds from 0 to {}", len)},
        {PrimitiveArray::from_values<uint32_t>({static_cast<uint32_t>(len) + 7, 0},
                                               Validity::from_array(valid_bits({true, false})))
             .into_array(),
         fmt::format("Out of bounds error: index {} out of bounds from 0 to {}", len + 7, len)},
    };
    for (const Case& c : cases) EXPECT_EQ(a.take(c.indices, ctx).error().to_string(), c.error);
    // A null index may hold anything.
    ArrayRef masked = PrimitiveArray::from_values<uint32_t>({static_cast<uint32_t>(len) + 7, 0},
                                                            Validity::from_array(valid_bits({false, true})))
                          .into_array();
    EXPECT_TRUE(a.take(masked, ctx).ok());
  }
  BoolArray empty = BoolArray::make(BitBuffer::empty(), Validity::non_nullable());
  // An empty array has no position to read, so even index 0 is refused.
  EXPECT_FALSE(empty.take(PrimitiveArray::from_values<uint8_t>({0}, Validity::non_nullable()).into_array(), ctx).ok());
  ArrayRef floats = PrimitiveArray::from_values<float>({0.0f}, Validity::non_nullable()).into_array();
  EXPECT_EQ(BoolArray::from_bit_buffer(BitBuffer::new_set(2)).take(floats, ctx).error().to_string(),
            "Other error: Unsupported ptype f32");
}

TEST(BoolTake, BothGathersAgreeWithPlainBooleans) {
  ExecutionCtx ctx(array_library_session());
  std::mt19937_64 rng(7);
  // The lengths run from a single bit to 10000, with 4096 and 4097 side by side, so that a gather
  // chosen by length is tried on neighbouring sizes.
  for (const uint64_t len : {uint64_t{1}, uint64_t{63}, uint64_t{4096}, uint64_t{4097}, uint64_t{10000}}) {
    const std::vector<bool> values = test::random_bools(rng, len, 0.5);
    // An offset inside the first byte exercises the addressing.
    BitBufferMut padded = BitBufferMut::new_unset(3);
    padded.append_buffer(from_bools(values));
    // Row p now lives at bit 3 + p. A gather that forgot the offset would read the three unset
    // padding bits as rows 0 to 2.
    BoolArray a = BoolArray::make(std::move(padded).freeze().slice(3, 3 + len), Validity::non_nullable());
    std::uniform_int_distribution<uint64_t> pick(0, len - 1);
    // Positions are drawn with repetition; for length 1 all 200 of them are 0.
    std::vector<int64_t> positions(200);
    for (auto& p : positions) p = static_cast<int64_t>(pick(rng));
    ArrayRef indices = PrimitiveArray::from_values<int64_t>(positions, Validity::non_nullable()).into_array();
    std::vector<bool> expected;
    for (const int64_t p : positions) expected.push_back(values[p]);
    EXPECT_EQ(values_of(**a.take(indices, ctx)), expected) << len;
  }
}

TEST(BoolSlice, SharesTheBytes) {
  BitBufferMut padded = BitBufferMut::new_unset(5);
  padded.append_buffer(from_bools({true, false, true, true, false, false, true, true, false, true, true}));
  BoolArray a = BoolArray::make(std::move(padded).freeze().slice(5, 16), Validity::non_nullable());
  ASSERT_EQ(a.offset(), 5u);
  // Offset 5 plus start 2 is bit 7, still inside the first byte, so the cut keeps the same data
  // pointer and only the offset moves.
  ArrayRef cut = **a.slice(2, 10);
  BoolArray b = *BoolArray::from_array(cut);
  EXPECT_EQ(b.offset(), 7u);
  EXPECT_EQ(b.data().bits.expect_host().data(), a.data().bits.expect_host().data());
  EXPECT_EQ(values_of(cut), (std::vector<bool>{true, true, false, false, true, true, false, true}));

  BoolArray nullable = BoolArray::make(from_bools({true, false, true}), Validity::from_array(valid_bits({false, true, true})));
  ExecutionCtx ctx(array_library_session());
  // The validity is cut along with the bits: rows 1 and 2 of {false, true, true} are both valid.
  ArrayRef tail = **nullable.slice(1, 3);
  EXPECT_EQ(values_of(tail), (std::vector<bool>{false, true}));
  EXPECT_EQ(validity_of(tail, ctx), (std::vector<bool>{true, true}));
}

TEST(BoolFilter, EveryMethodKeepsTheSelectedBitsInOrder) {
  ExecutionCtx ctx(array_library_session());
  std::mt19937_64 rng(11);
  // About 10 to 970 of the 1000 rows are kept, to reach the different ways a filter may walk its
  // mask.
  for (const double density : {0.01, 0.03, 0.5, 0.97}) {
    const uint64_t len = 1000;
    const std::vector<bool> values = test::random_bools(rng, len, 0.5);
    std::vector<bool> keep = test::random_bools(rng, len, density);
    // One kept and one dropped row are forced so that the mask is never uniform; filter stops on a
    // uniform mask.
    keep[0] = true;
    keep[1] = false;
    std::vector<bool> expected, expected_valid;
    const std::vector<bool> valid = test::random_bools(rng, len, 0.8);
    for (uint64_t i = 0; i < len; ++i) {
      if (keep[i]) {
        expected.push_back(values[i]);
        expected_valid.push_back(valid[i]);
      }
    }
    BoolArray a = BoolArray::make(from_bools(values), Validity::from_array(valid_bits(valid)));
    // A fresh mask, one whose positions are computed, and one whose runs are.
    Mask fresh = Mask::from_buffer(from_bools(keep));
    Mask with_indices = Mask::from_buffer(from_bools(keep));
    (void)with_indices.values()->indices();
    Mask with_runs = Mask::from_buffer(from_bools(keep));
    (void)with_runs.values()->slices();
    for (const Mask* m : {&fresh, &with_indices, &with_runs}) {
      ArrayRef kept = **a.filter(*m, ctx);
      EXPECT_EQ(values_of(kept), expected) << density;
      EXPECT_EQ(validity_of(kept, ctx), expected_valid) << density;
    }
    // Filtering must not leave positions or runs computed in the caller's mask: `fresh` still has
    // neither.
    EXPECT_FALSE(fresh.values()->has_indices());
    EXPECT_FALSE(fresh.values()->has_slices());
  }
}

TEST(BoolFilter, UniformMasksAreNotItsBusiness) {
  BoolArray a = BoolArray::make(from_bools({true, false}), Validity::non_nullable());
  EXPECT_STOPS((void)a.filter(Mask::new_true(2)), "AllTrue and AllFalse are handled by filter fn");
  // This mask is uniform too, yet the mismatch comes back as an error, so the lengths are compared
  // before the stop for uniform masks.
  EXPECT_EQ(a.filter(Mask::new_true(3)).error().to_string(),
            "Other error: FilterArray length mismatch: array has length 2 but mask has length 3");
}

TEST(FilterBitsDense, EveryProcessorPathMatchesTheReference) {
  std::mt19937_64 rng(3);
  // The features are passed in, so the test does not depend on the path that would be picked by
  // default.
  for (const CpuFeatures& cpu : cpu_feature_subsets()) {
    for (const uint64_t len : {uint64_t{1}, uint64_t{64}, uint64_t{130}, uint64_t{1000}}) {
      for (const uint64_t offset : {uint64_t{0}, uint64_t{5}}) {
        const std::vector<bool> values = test::random_bools(rng, len + offset, 0.5);
        const std::vector<bool> keep = test::random_bools(rng, len + offset, 0.6);
        // With offset 5 the values and the mask both start inside a byte.
        const BitBuffer v = from_bools(values).slice(offset, offset + len);
        const BitBuffer m = from_bools(keep).slice(offset, offset + len);
        std::vector<bool> expected;
        for (uint64_t i = offset; i < offset + len; ++i) {
          if (keep[i]) expected.push_back(values[i]);
        }
        // The last argument is the number of set mask bits, which is also the length of the
        // result.
        EXPECT_EQ(bits_of(filter_bits_dense_with(cpu, v, m, m.true_count())), expected) << len << " " << cpu.bmi2;
      }
    }
  }
}

TEST(FilterBitsDense, AllOnesWordsCopyTheValues) {
  // 200 bits are three words of 64 and a tail of 8. Dropping only bit 199 leaves the first three
  // mask words all ones, and the result is the first 199 values.
  std::vector<bool> keep(200, true);
  keep[199] = false;
  std::mt19937_64 rng(5);
  const std::vector<bool> values = test::random_bools(rng, 200, 0.5);
  const BitBuffer kept = filter_bits_dense(from_bools(values), from_bools(keep), 199);
  EXPECT_EQ(bits_of(kept), std::vector<bool>(values.begin(), values.end() - 1));
}

TEST(ExtractBits, MatchesTheBitwiseDefinition) {
  std::mt19937_64 rng(9);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t value = rng(), mask = rng() & rng();
    uint64_t expected = 0, k = 0;
    for (uint64_t bit = 0; bit < 64; ++bit) {
      // Selected bits are packed towards the low end in order, and k moves on for a selected zero
      // as well. For value 0b1010 and mask 0b1100, bits 2 and 3 are 0 and 1, which gives 0b10.
      if ((mask >> bit) & 1) expected |= ((value >> bit) & 1) << k++;
    }
    EXPECT_EQ(extract_bits_portable(value, mask), expected);
  }
}

}  // namespace
}  // namespace tarnel
