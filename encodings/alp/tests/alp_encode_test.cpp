// The exponent search on the worked examples, the exceptions and their fill,
// and the round trip through the decoder, bit for bit.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "alp_test_env.hpp"
#include "tarnel/alp/alp_decompress.hpp"
#include "tarnel/alp/alp_math.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;

// Encodes small hand-made and random columns and checks the chosen exponents, the stored integers,
// the patches and the decoded bits. A column goes through encode, which picks a pair (e, f),
// stores each value as an integer scaled by 10^(e-f), and keeps the non-null values that would not
// come back exactly as patches. The tests take the result apart with integers and
// ALPArray::patches, then compare decoded_bits with input_bits, because == can neither match a NaN
// with itself nor tell -0.0 from 0.0. The last test repeats the encoding on each available
// instruction path and demands equal results.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the integers out, because the span does not own them and the PrimitiveArray behind it
// ends with this function. It reads 64-bit integers, so it fits encoded f64 columns; f32 columns
// hold 32-bit ones.
std::vector<int64_t> integers(const ArrayRef& alp) {
  const PrimitiveArray encoded = *PrimitiveArray::from_array(ALPArray::encoded(alp));
  const std::span<const int64_t> values = encoded.as_slice<int64_t>();
  return std::vector<int64_t>(values.begin(), values.end());
}

TEST(AlpSearch, WorkedExamples) {
  const struct {
    std::vector<double> values;
    Exponents expected;
  } cases[] = {
      {{1.5, 2.25, 3.0}, {17, 15}},
      {{1.0, 2.0, 3.0}, {17, 16}},
      {{0.1, 0.2, 0.3}, {14, 13}},
      {{kNaN, kNaN, kNaN}, {17, 16}},
      {{}, {17, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search_exponents(std::span<const double>(c.values)), c.expected) << c.values.size();
  }
  const std::vector<float> floats = {1.5f, 2.25f, 3.0f};
  EXPECT_EQ(search_exponents(std::span<const float>(floats)), (Exponents{8, 6}));
  EXPECT_EQ(search_exponents(std::span<const float>()), (Exponents{9, 8}));
}

// The scale is 10^(e-f): with (17, 15), 2.25 becomes 225. Whole numbers under (17, 16) still carry
// one decimal, so 1.0 is stored as 10 and not as 1.
TEST(AlpEncode, IntegersOfTheExamples) {
  EXPECT_EQ(integers(encode(prim<double>({1.5, 2.25, 3.0}))), (std::vector<int64_t>{150, 225, 300}));
  EXPECT_EQ(integers(encode(prim<double>({1.0, 2.0, 3.0}))), (std::vector<int64_t>{10, 20, 30}));
  EXPECT_EQ(integers(encode(prim<double>({0.1, 0.2, 0.3}))), (std::vector<int64_t>{1, 2, 3}));
  // An empty column still needs a valid pair, the one the search gives for no values, and it
  // carries no patches at all, not an empty set of them.
  const ArrayRef empty = encode(prim<double>({}));
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(ALPArray::exponents(empty), (Exponents{17, 16}));
  EXPECT_FALSE(ALPArray::patches(empty).has_value());
}

TEST(AlpEncode, ExceptionsArePatchedAndFilled) {
  // Two chunks of NaN, then a chunk whose first value round-trips.
  std::vector<double> values(2048, kNaN);
  values.push_back(4.5);
  // Negative zero encodes to the integer 0, which decodes to +0.0. The bits differ, so this row is
  // the 2049th exception after the 2048 NaN rows.
  values.push_back(-0.0);
  const ArrayRef alp = encode(prim<double>(values));
  const std::optional<Patches> patches = ALPArray::patches(alp);
  ASSERT_TRUE(patches.has_value());
  EXPECT_EQ(patches->num_patches(), 2049u);
  const std::vector<int64_t> ints = integers(alp);
  // Row 2048 holds the one value that round-trips, 4.5, and its integer is the fill. It must reach
  // the two chunks before it and the exception after it.
  for (size_t i = 0; i < ints.size(); ++i) {
    if (i != 2048) {
      EXPECT_EQ(ints[i], ints[2048]) << i;
    }
  }
  // One offset for each chunk of 1024 rows, counting the patches before it: none before the first,
  // 1024 before the second, 2048 before the third.
  const PrimitiveArray chunks = *PrimitiveArray::from_array(*patches->chunk_offsets());
  EXPECT_EQ(std::vector<uint64_t>(chunks.as_slice<uint64_t>().begin(), chunks.as_slice<uint64_t>().end()),
            (std::vector<uint64_t>{0, 1024, 2048}));
  EXPECT_EQ(decoded_bits<double>(alp), input_bits<double>(prim<double>(values)));
}

// The fill is found in a chunk without exceptions and still reaches the
// exceptions of the earlier chunks, which were nothing but exceptions.
TEST(AlpEncode, FillFromAChunkWithoutExceptionsReachesEarlierChunks) {
  std::vector<double> values(2048, kNaN);
  // The third chunk, rows 2048 to 3071, has no exceptions of its own, so a fill looked for just in
  // chunks with exceptions would miss it.
  for (int i = 0; i < 1024; ++i) values.push_back(1.5 + i);
  const ArrayRef alp = encode(prim<double>(values));
  const std::optional<Patches> patches = ALPArray::patches(alp);
  ASSERT_TRUE(patches.has_value());
  EXPECT_EQ(patches->num_patches(), 2048u);
  const std::vector<int64_t> ints = integers(alp);
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(ints[i], ints[2048]) << i;
  EXPECT_EQ(decoded_bits<double>(alp), input_bits<double>(prim<double>(values)));
}

TEST(AlpEncode, AllExceptionsKeepTheirEncodings) {
  const ArrayRef alp = encode(prim<double>(std::vector<double>(1500, kNaN)));
  // With no value that round-trips there is nothing to fill with, so the rows keep what NaN
  // encodes to, which is 0.
  for (const int64_t n : integers(alp)) EXPECT_EQ(n, 0);
  EXPECT_EQ(ALPArray::patches(alp)->num_patches(), 1500u);
}

// Values under nulls take part in the search as stored but are never patched.
TEST(AlpEncode, NullRowsAreSearchedButNotPatched) {
  std::vector<std::optional<double>> values;
  for (int i = 0; i < 3000; ++i) values.push_back(i % 2 == 0 ? std::optional<double>(i * 0.25) : std::nullopt);
  // Under the nulls: a value with three decimals, which the valid rows'
  // pair (one decimal) cannot hold; it pulls the search to a finer pair.
  const ArrayRef input = nullable<double>(values, 0.125);
  const ArrayRef alp = encode(input);
  // The finer pair chosen for 0.125 also holds the multiples of 0.5 in the valid rows, so no row
  // needs a patch.
  EXPECT_FALSE(ALPArray::patches(alp).has_value());
  const PrimitiveArray stored = *PrimitiveArray::from_array(input);
  const Exponents all_rows = search_exponents(stored.as_slice<double>());
  EXPECT_EQ(ALPArray::exponents(alp), all_rows);
  std::vector<double> valid;
  for (const auto& v : values) {
    if (v) valid.push_back(*v);
  }
  // The stored values under the nulls change the choice.
  EXPECT_NE(all_rows, search_exponents(std::span<const double>(valid)));
  EXPECT_EQ(decoded_bits<double>(alp), input_bits<double>(input));
  EXPECT_TRUE(alp.dtype().is_nullable());

  std::vector<std::optional<double>> with_nan = values;
  // The other 1499 odd rows stay null and now store NaN too. A single patch shows that the
  // exceptions under the nulls are dropped and the valid NaN of row 1 is kept.
  with_nan[1] = kNaN;  // valid and an exception
  with_nan[3] = std::nullopt;
  const ArrayRef alp2 = encode(nullable<double>(with_nan, kNaN));
  EXPECT_EQ(ALPArray::patches(alp2)->num_patches(), 1u);
  EXPECT_EQ(decoded_bits<double>(alp2), input_bits<double>(nullable<double>(with_nan, kNaN)));
}

TEST(AlpEncode, ChunkOffsetsSkipDroppedNullExceptions) {
  std::vector<std::optional<double>> values(2500, 1.5);
  values[10] = std::nullopt;  // its stored value is an exception, dropped
  values[20] = kNaN;
  values[2100] = kInf;
  const ArrayRef input = nullable<double>(values, kNaN);
  const ArrayRef alp = encode(input);
  const std::optional<Patches> patches = ALPArray::patches(alp);
  ASSERT_TRUE(patches.has_value());
  EXPECT_EQ(patches->num_patches(), 2u);
  // Row 20 is in the first chunk and row 2100 in the third, so the second chunk is empty and
  // starts where the third does. Had the dropped exception of row 10 been counted, the offsets
  // would read 0, 2, 2.
  const PrimitiveArray chunks = *PrimitiveArray::from_array(*patches->chunk_offsets());
  EXPECT_EQ(std::vector<uint64_t>(chunks.as_slice<uint64_t>().begin(), chunks.as_slice<uint64_t>().end()),
            (std::vector<uint64_t>{0, 1, 1}));
  EXPECT_EQ(decoded_bits<double>(alp), input_bits<double>(input));
}

TEST(AlpEncode, RejectsOtherTypes) {
  ExecutionCtx ctx(session());
  const TarnelResult<ArrayRef> result = alp_encode(*PrimitiveArray::from_array(prim<int32_t>({1, 2})), std::nullopt, ctx);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(has(result.error().to_string(), "ALP can only encode f32 and f64"));
}

// Random decimals, special values and floats of every size come back bit for
// bit, through the whole-array and the chunked decode.
TEST(AlpEncode, RoundTripsEveryValue) {
  // The seed is fixed, so a failing value comes back on the next run.
  std::mt19937_64 rng(0xA1F);
  std::vector<double> doubles;
  std::vector<float> floats;
  for (int i = 0; i < 5000; ++i) {
    const double price = static_cast<double>(rng() % 1000000) / 100.0;
    // Every 97th row takes 64 random bits as a double, which reaches magnitudes and NaN payloads
    // that prices with two decimals do not.
    doubles.push_back(i % 97 == 0 ? std::bit_cast<double>(rng()) : price);
    floats.push_back(i % 89 == 0 ? std::bit_cast<float>(static_cast<uint32_t>(rng())) : static_cast<float>(price));
  }
  // 9.2e18 still fits an int64 and -9.3e18 does not; 5e-324 is the smallest positive double.
  doubles.insert(doubles.end(), {-0.0, kNaN, -kNaN, kInf, -kInf, 1e300, 5e-324, 9.2e18, -9.3e18});
  floats.insert(floats.end(), {-0.0f, std::numeric_limits<float>::quiet_NaN(), 3e9f, 1e-45f});
  const ArrayRef d = prim<double>(doubles);
  const ArrayRef f = prim<float>(floats);
  EXPECT_EQ(decoded_bits<double>(encode(d)), input_bits<double>(d));
  EXPECT_EQ(decoded_bits<float>(encode(f)), input_bits<float>(f));
  // The search's choice does not matter for exactness.
  EXPECT_EQ(decoded_bits<double>(encode(d, Exponents{18, 0})), input_bits<double>(d));
  // With e = f = 0 nothing is scaled, so a price such as 12.34 rounds to 12 and has to come back
  // from a patch.
  EXPECT_EQ(decoded_bits<float>(encode(f, Exponents{0, 0})), input_bits<float>(f));
}

// Scalar access reads the same bits as the decoded array.
TEST(AlpScalarAt, AgreesWithTheDecode) {
  const ArrayRef input = nullable<double>({0.1, std::nullopt, kNaN, 2.5, -0.0, 7.75});
  const ArrayRef alp = encode(input);
  const auto bits = decoded_bits<double>(alp);
  ExecutionCtx ctx(session());
  for (uint64_t i = 0; i < alp.len(); ++i) {
    const Scalar s = *alp.scalar_at(i, ctx);
    EXPECT_EQ(s.dtype(), alp.dtype());
    // A missing entry in bits stands for a null row, which must read as a null scalar; the
    // remaining rows are compared by their bits, so that the patched NaN and -0.0 count.
    if (!bits[i]) {
      EXPECT_TRUE(s.is_null());
      continue;
    }
    EXPECT_EQ(std::bit_cast<uint64_t>(s.as_primitive().pvalue()->template get<double>()), *bits[i]) << i;
  }
  // 3 * 1 * 0.1 gives 0.30000000000000004, whose last hex digit is 4. Dividing by 10 would give
  // 0.3, which ends in 3, so this pins scalar access to the multiplication the decode uses.
  const ArrayRef three = ALPArray::make(prim<int64_t>({3}), Exponents{1, 0}, std::nullopt);
  EXPECT_EQ(std::bit_cast<uint64_t>(three.scalar_at(0, ctx)->as_primitive().pvalue()->template get<double>()),
            0x3FD3333333333334ULL);
}

}  // namespace
}  // namespace tarnel::alp

namespace tarnel::alp {
namespace {

// The vector first pass gives the integers and exceptions of the scalar rule.
TEST(AlpEncode, EncodePathsAgree) {
  using namespace testing;
  std::mt19937_64 rng(0xE0);
  std::vector<double> values;
  for (int i = 0; i < 3001; ++i) {
    const uint64_t r = rng();
    values.push_back(i % 13 == 0 ? std::bit_cast<double>(r) : static_cast<double>(r % 100000) / 1000.0);
  }
  // With the 3001 rows above this makes 3011, which is not a multiple of the eight doubles in a
  // 512-bit vector, so three rows are left over at the end.
  values.insert(values.end(), {kNaN, -kNaN, kInf, -kInf, -0.0, 9.3e18, -9.3e18, 9.2e18, 4.5e15, 1e-300});
  const ArrayRef input = prim<double>(values);
  ExecutionCtx ctx(session());
  // The pairs cover a usual scale of 100, no scale, a scale of 10^18 that pushes values above
  // about 9.22 out of int64, and f above e, where the scale 10^-14 rounds ordinary values to 0.
  for (const Exponents exps : {Exponents{14, 12}, Exponents{0, 0}, Exponents{18, 0}, Exponents{3, 17}}) {
    std::vector<std::vector<int64_t>> ints;
    std::vector<uint64_t> patch_counts;
    for (const DecodePath path : {DecodePath::Portable, DecodePath::Avx512}) {
      if (!decode_path_available(path)) continue;
      const ArrayRef alp = *alp_encode(*PrimitiveArray::from_array(input), exps, ctx, path);
      ints.push_back(integers(alp));
      patch_counts.push_back(ALPArray::patches(alp) ? ALPArray::patches(alp)->num_patches() : 0);
      EXPECT_EQ(decoded_bits<double>(alp), input_bits<double>(input));
    }
    // Starts at 1 because the first path that ran is the reference. If just one path is available
    // there is nothing to compare, and the round trip above is the check that remains.
    for (size_t k = 1; k < ints.size(); ++k) {
      EXPECT_EQ(ints[k], ints[0]) << int(exps.e) << "," << int(exps.f);
      EXPECT_EQ(patch_counts[k], patch_counts[0]);
    }
  }
}

}  // namespace
}  // namespace tarnel::alp
