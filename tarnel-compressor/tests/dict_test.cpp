/*
 * Follows dictionary encoding from estimate to result: whether a dictionary is worth trying, how
 * rows are turned into codes, and whether a float column comes back bit for bit through the
 * cascade. The estimates and the encoder work from statistics gathered over the array, so each
 * test wraps its input in an ArrayAndStats first, except where the cascading compressor is called
 * directly. Floats are compared by bit pattern, since ordinary equality would reject NaN and
 * confuse the two zeros.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/dict_schemes.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::compressor {
namespace {

// `n` values cycling over `d` distinct ones, each repeated `run` times.
template <class T>
ArrayRef cycling(uint64_t n, uint64_t d, uint64_t run) {
  std::vector<T> v(n);
  // With n 1000, d 2 and run 100, rows 0 to 99 hold 0, rows 100 to 199 hold 1, and row 200 starts
  // again at 0.
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<T>((i / run) % d);
  return PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::non_nullable()).into_array();
}

TEST(IntDictEstimate, Ratios) {
  ExecutionCtx exec(builtin_session());
  struct Case {
    ArrayRef array;
    SchemeEstimate::Kind kind;
    double ratio;
  };
  // The ratios are input bits over dictionary bits. For 1000 u32 rows with 10 values: 32000 /
  // (1000 * 4 + 10 * 32) = 7.407. For 4 i64 rows with 2 values: 256 / (4 * 2 + 2 * 64) = 1.882. In
  // the second case the 10 runs are cheaper than 1000 single codes: 8000 / (10 * (2 + 32) + 2 * 8)
  // = 22.47.
  const std::vector<Case> cases = {
      {cycling<uint32_t>(1000, 10, 1), SchemeEstimate::Kind::Ratio, 7.407407407407407},
      {cycling<uint8_t>(1000, 2, 100), SchemeEstimate::Kind::Ratio, 22.471910112359552},
      {cycling<int64_t>(4, 2, 1), SchemeEstimate::Kind::Ratio, 1.8823529411764706},
      {cycling<int32_t>(1, 1, 1), SchemeEstimate::Kind::Skip, 0},     // d 1 > n / 2 = 0
      {cycling<int32_t>(2, 1, 1), SchemeEstimate::Kind::Ratio, 0},    // eligible
      {cycling<int32_t>(10, 5, 1), SchemeEstimate::Kind::Ratio, 0},   // d = n / 2
      {cycling<int32_t>(10, 6, 1), SchemeEstimate::Kind::Skip, 0},
  };
  for (const Case& c : cases) {
    ArrayAndStats data(c.array, true);
    auto estimate = int_dict_scheme().estimate_ratio(data, CompressorContext::root(), exec);
    ASSERT_TRUE(estimate.ok());
    EXPECT_EQ(estimate->kind, c.kind);
    // A ratio of 0 in the table means that only the kind of verdict is checked.
    if (c.ratio != 0) {
      EXPECT_DOUBLE_EQ(estimate->ratio, c.ratio);
    }
  }
}

TEST(BytesDictEstimate, SamplesWhenFewDistinct) {
  ExecutionCtx exec(builtin_session());
  auto strings = [](std::vector<std::optional<std::string_view>> v) {
    return VarBinViewArray::from_values(v, DType::utf8(Nullability::Nullable)).into_array();
  };
  struct Case {
    ArrayRef array;
    SchemeEstimate::Kind kind;
  };
  // Two distinct strings in four rows are few enough to measure on a sample, four in four are not,
  // and a column of nulls has no string to put in a dictionary.
  const std::vector<Case> cases = {
      {strings({"a", "a", "b", "b"}), SchemeEstimate::Kind::Sample},
      {strings({"a", "b", "c", "d"}), SchemeEstimate::Kind::Skip},
      {strings({std::nullopt, std::nullopt}), SchemeEstimate::Kind::Skip},
  };
  for (const Case& c : cases) {
    ArrayAndStats data(c.array, true);
    auto estimate = string_dict_scheme().estimate_ratio(data, CompressorContext::root(), exec);
    ASSERT_TRUE(estimate.ok());
    EXPECT_EQ(estimate->kind, c.kind);
  }
}

TEST(DictEncode, CodesFollowTheSortedDictionary) {
  ExecutionCtx exec(builtin_session());
  const ArrayRef input = PrimitiveArray::from_values<int16_t>({5, -2, 5, 9, -2, 9, 5, -2}, Validity::non_nullable()).into_array();
  ArrayAndStats data(input, true);
  // The encoder below takes its distinct values from these statistics, so they must come from the
  // same array it encodes.
  auto stats = data.integer_stats(exec);
  ASSERT_TRUE(stats.ok());
  auto dict = dict_encode_integer(data.array_as_primitive(), **stats);
  ASSERT_TRUE(dict.ok());
  DictArray d = *DictArray::from_array(*dict);
  EXPECT_TRUE(d.all_values_referenced());
  auto values = to_primitive(d.values(), exec);
  auto codes = to_primitive(d.codes(), exec);
  ASSERT_TRUE(values.ok() && codes.ok());
  // The dictionary is sorted, not in order of first appearance: 5 comes first in the input but
  // gets code 1, because -2 takes code 0.
  EXPECT_EQ(std::vector<int16_t>(values->as_slice<int16_t>().begin(), values->as_slice<int16_t>().end()),
            (std::vector<int16_t>{-2, 5, 9}));
  EXPECT_EQ(std::vector<uint8_t>(codes->as_slice<uint8_t>().begin(), codes->as_slice<uint8_t>().end()),
            (std::vector<uint8_t>{1, 0, 1, 2, 0, 2, 1, 0}));
}

TEST(EncodeDictCodes, BitPatterns) {
  // Copies the bits unchanged; a cast would convert the number instead.
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  // Value 7 is listed twice and maps to the later position, 3. Neither -0.0 nor 12345 is in the
  // dictionary, and both get code 0, the same code as the first entry, 1.0, so a code of 0 alone
  // does not prove a match.
  const std::vector<uint32_t> dictionary = {bits(1.0f), bits(0.0f), 7, 7};
  const std::vector<uint32_t> values = {bits(0.0f), bits(-0.0f), 7, 12345, bits(1.0f)};
  Buffer<uint8_t> codes = encode_dict_codes<uint32_t, uint8_t>(dictionary, values);
  EXPECT_EQ(std::vector<uint8_t>(codes.begin(), codes.end()), (std::vector<uint8_t>{1, 0, 3, 0, 0}));
  // With an empty dictionary nothing can be found, so all five rows get code 0.
  Buffer<uint16_t> none = encode_dict_codes<uint32_t, uint16_t>({}, values);
  EXPECT_EQ(std::vector<uint16_t>(none.begin(), none.end()), std::vector<uint16_t>(5, 0));
}

// The bit patterns of a float column's rows.
template <class T, class Bits>
std::vector<Bits> patterns_of(const ArrayRef& array, ExecutionCtx& exec) {
  const PrimitiveArray values = *to_primitive(array, exec);
  std::vector<Bits> out(values.len());
  // The byte count comes from Bits, so Bits must be exactly as wide as T: uint64_t for double,
  // uint32_t for float.
  std::memcpy(out.data(), values.as_slice<T>().data(), out.size() * sizeof(Bits));
  return out;
}

// A column whose values are few next to its rows (a dictionary is worth
// measuring) while its sample, a few stretches of neighbouring rows, is mostly
// distinct: the dictionary still encodes the sample, whatever it then wins.
template <class T, class Bits>
void check_sample_more_distinct_than_the_column(uint64_t n, uint64_t distinct, bool specials) {
  SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, " << n << " rows, " << distinct << " values"
                                  << (specials ? ", with NaN, -0 and infinities" : ""));
  ExecutionCtx exec(builtin_session());
  std::vector<T> v(n);
  // 7919 is prime and divides none of the distinct counts used, so the products run through all
  // residues before one repeats. With 5000 values, rows 0, 1 and 2 hold 0, 0.2919 and 0.0838, and
  // no 5000 neighbouring rows share a value.
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<T>(static_cast<double>((i * 7919) % distinct) / 10000.0);
  if (specials) {
    // Every 97th row is overwritten in turn: row 0 gets NaN, row 97 -0, row 194 infinity, row 291
    // negative infinity, and row 388 NaN again.
    for (uint64_t i = 0; i < n; i += 97) {
      const T special[] = {std::numeric_limits<T>::quiet_NaN(), static_cast<T>(-0.0),
                           std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity()};
      v[i] = special[(i / 97) % 4];
    }
  }
  const ArrayRef input = PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::non_nullable()).into_array();
  const CascadingCompressor compressor({&float_dict_scheme(), &int_dict_scheme()});
  auto compressed = compressor.compress(input, exec);
  ASSERT_TRUE(compressed.ok()) << compressed.error().to_string();
  EXPECT_EQ((patterns_of<T, Bits>(*compressed, exec)), (patterns_of<T, Bits>(input, exec)));
}

// In each call the distinct count stays below half the rows, for example 5000 of 12360, which
// keeps the column itself within reach of a dictionary.
TEST(FloatDict, EncodesSamplesMoreDistinctThanTheirColumn) {
  check_sample_more_distinct_than_the_column<double, uint64_t>(12360, 5000, false);
  check_sample_more_distinct_than_the_column<double, uint64_t>(4097, 1000, true);
  check_sample_more_distinct_than_the_column<float, uint32_t>(20000, 9000, false);
  check_sample_more_distinct_than_the_column<float, uint32_t>(8192, 3000, true);
}

}  // namespace
}  // namespace tarnel::compressor
