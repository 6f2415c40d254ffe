// ALP-RD: the encoder's choice on worked examples, the bit-exact round trip,
// the metadata bytes, rebuilds of damaged nodes, and the row selections
// pushed into the parts.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/testing/serialization_checks.hpp>

#include "alp_test_env.hpp"
#include <tarnel/fastlanes/bitpacked.hpp>

#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;

// Each int is converted to a byte by the iterator constructor, so the callers can write brace
// lists of literals. Entries must lie in 0 to 255, since a larger one would wrap without an error.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// Samples the whole input, so split and dictionary are chosen from exactly the values then
// encoded. T must be the array's own float type, because the slice is read as T.
template <class T>
ArrayRef rd_encode(const ArrayRef& input) {
  const PrimitiveArray prim = *PrimitiveArray::from_array(input);
  const ALPRDEncoder encoder = ALPRDEncoder::from_sample(prim.as_slice<T>());
  return tarnel_expect(encoder.encode(prim), "ALP-RD encodes");
}

// Evenly spaced values from 1 up to but excluding 2. They share sign and exponent and differ only
// in the mantissa, so a left part of up to 12 bits is the same for all of them.
std::vector<double> unit_interval(size_t n) {
  std::vector<double> out;
  for (size_t i = 0; i < n; ++i) out.push_back(1.0 + static_cast<double>(i) / static_cast<double>(n));
  return out;
}

TEST(AlpRdEncoder, WorkedExamples) {
  const std::vector<double> spread = unit_interval(4096);
  const ALPRDEncoder encoder = ALPRDEncoder::from_sample(std::span<const double>(spread));
  // By the cost in chosen_by_plain_count, 12 left bits give one left part and cost 52 + 1 = 53
  // bits a value; 13 give two left parts and cost 51 + 1 = 52. With 14 there are four left parts
  // and 2 code bits, 50 + 2 = 52 again, and a tie keeps the earlier split.
  EXPECT_EQ(encoder.right_bit_width(), 51);
  // Sign and exponent of these values read as 1023. The thirteenth bit is the top mantissa bit, so
  // values below 1.5 give 1023 * 2 = 2046 and the others 2047. Both occur 2048 times, which leaves
  // their order to the tie rule.
  EXPECT_EQ(encoder.dictionary(), (std::vector<uint16_t>{2046, 2047}));
  EXPECT_FALSE(ALPRDArray::patches(*encoder.encode(*PrimitiveArray::from_array(prim<double>(spread)))).has_value());

  const std::vector<double> same(100, 3.25);
  // One repeated value has a single left part at every split, so each further left bit saves a bit
  // and the widest left part wins: 64 - 16 = 48 here, and 32 - 16 = 16 for the floats below.
  EXPECT_EQ(ALPRDEncoder::from_sample(std::span<const double>(same)).right_bit_width(), 48);
  const std::vector<float> same_f(100, 3.25f);
  EXPECT_EQ(ALPRDEncoder::from_sample(std::span<const float>(same_f)).right_bit_width(), 16);

  // An empty sample still builds an encoder, with width 0 and no dictionary. The refusal comes
  // only at encode, as an error result.
  const ALPRDEncoder empty = ALPRDEncoder::from_sample(std::span<const double>());
  EXPECT_EQ(empty.right_bit_width(), 0);
  EXPECT_TRUE(empty.dictionary().empty());
  const TarnelResult<ArrayRef> refused = empty.encode(*PrimitiveArray::from_array(prim<double>({1.0})));
  EXPECT_TRUE(has(error_text(refused), "codes lookup table must be populated before RD encoding"));
}

// Ties in the counts are broken by the left part: the same values in
// another order give the same dictionary.
TEST(AlpRdEncoder, DictionaryIsDeterministic) {
  std::vector<double> values;
  // Powers of two from 2^-40 to 2^37. With six left bits, for example, six of them have left part
  // 15 and six have 16, so the counts alone do not order the entries.
  for (int i = 0; i < 12; ++i) values.push_back(std::ldexp(1.0, i * 7 - 40));
  std::vector<double> reversed(values.rbegin(), values.rend());
  const ALPRDEncoder a = ALPRDEncoder::from_sample(std::span<const double>(values));
  const ALPRDEncoder b = ALPRDEncoder::from_sample(std::span<const double>(reversed));
  EXPECT_EQ(a.dictionary(), b.dictionary());
  EXPECT_EQ(a.right_bit_width(), b.right_bit_width());
  // With equal counts the smaller left part comes first, hence the ascending order. A dictionary
  // with unequal counts need not be sorted.
  EXPECT_TRUE(std::is_sorted(a.dictionary().begin(), a.dictionary().end()));
}

// The split and dictionary as a plain count of each split's left parts
// chooses them: the cheapest split, its most frequent left parts.
template <class T>
std::pair<uint8_t, std::vector<uint16_t>> chosen_by_plain_count(const std::vector<T>& sample) {
  using B = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  // Starting at the largest double lets the first split always win. For an empty sample the cost
  // would be 0 / 0, a NaN that is never smaller, so the result would stay at width 0 with no
  // entries.
  double best_cost = std::numeric_limits<double>::max();
  std::pair<uint8_t, std::vector<uint16_t>> best;
  for (uint32_t left_bits = 1; left_bits <= kMaxLeftBits; ++left_bits) {
    const uint32_t right_bits = sizeof(T) * 8 - left_bits;
    std::map<uint16_t, uint64_t> counts;
    // The shift works on the bit pattern, not the numeric value, and leaves left_bits bits, which
    // must fit in 16 for the cast to keep them.
    for (const T v : sample) ++counts[static_cast<uint16_t>(std::bit_cast<B>(v) >> right_bits)];
    std::vector<std::pair<uint16_t, uint64_t>> ranked(counts.begin(), counts.end());
    // The map hands over the left parts in ascending order and the stable sort keeps that order
    // among equal counts. A plain std::sort could reorder ties and make the expected dictionary
    // differ from the encoder's.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const size_t size = std::min(kMaxDictSize, ranked.size());
    uint64_t exceptions = 0;
    for (size_t i = size; i < ranked.size(); ++i) exceptions += ranked[i].second;
    // Codes run from 0 to size - 1, so five entries need bit_width(4) = 3 bits. One entry would
    // need none, but a code takes at least one bit.
    const double code_bits = size <= 1 ? 1 : std::bit_width(size - 1);
    // Average bits per value: 32 for each exception spread over the sample, plus right part and
    // code. Ten exceptions among 1000 values add 0.32 bits.
    const double cost = static_cast<double>(exceptions * 32) / static_cast<double>(sample.size()) + right_bits + code_bits;
    // The strict comparison keeps the split with fewer left bits when two cost the same. Using <=
    // would change the expected width, as for evenly spaced values in [1, 2).
    if (cost < best_cost) {
      best_cost = cost;
      best.first = static_cast<uint8_t>(right_bits);
      best.second.clear();
      for (size_t i = 0; i < size; ++i) best.second.push_back(ranked[i].first);
    }
  }
  return best;
}

// Small samples and large ones (counted apart), narrow and wide spreads.
TEST(AlpRdEncoder, ChoiceAsAPlainCount) {
  std::mt19937_64 rng(0x51);
  for (const size_t n : {size_t{7}, size_t{1000}, size_t{40000}}) {
    for (const double spread : {1.0, 1e6, 1e300}) {
      SCOPED_TRACE(std::to_string(n) + " values, spread " + std::to_string(spread));
      std::uniform_real_distribution<double> dist(-spread, spread);
      std::vector<double> doubles(n);
      std::vector<float> floats(n);
      for (size_t i = 0; i < n; ++i) {
        doubles[i] = i % 5 == 0 ? static_cast<double>(i) / 3.0 : dist(rng);
        // Doubles near 1e300 do not fit a float. The remainder by 1e30 brings them into range
        // before the cast and leaves smaller values as they are.
        floats[i] = static_cast<float>(std::fmod(doubles[i], 1e30));
      }
      const ALPRDEncoder d = ALPRDEncoder::from_sample(std::span<const double>(doubles));
      const auto expected_d = chosen_by_plain_count(doubles);
      EXPECT_EQ(d.right_bit_width(), expected_d.first);
      // Compares the order of the entries as well as the set, since the codes are positions in
      // this dictionary.
      EXPECT_EQ(d.dictionary(), expected_d.second);
      const ALPRDEncoder f = ALPRDEncoder::from_sample(std::span<const float>(floats));
      const auto expected_f = chosen_by_plain_count(floats);
      EXPECT_EQ(f.right_bit_width(), expected_f.first);
      EXPECT_EQ(f.dictionary(), expected_f.second);
    }
  }
}

TEST(AlpRdEncode, RoundTripsEveryBitPattern) {
  std::mt19937_64 rng(0xD0);
  std::vector<double> doubles;
  std::vector<float> floats;
  for (int i = 0; i < 4000; ++i) {
    // Most values are 53 random bits scaled into [0, 100), whose left parts repeat often. Every
    // 50th is any 64-bit pattern, which brings in left parts that the dictionary cannot all hold.
    doubles.push_back(i % 50 == 0 ? std::bit_cast<double>(rng()) : std::ldexp(static_cast<double>(rng() >> 11), -53) * 100);
    floats.push_back(i % 40 == 0 ? std::bit_cast<float>(static_cast<uint32_t>(rng())) : static_cast<float>(rng() % 1000) / 7.0f);
  }
  // Negative zero, NaNs with payloads and the infinities. The comparisons below are on bits,
  // because == would call -0.0 equal to 0.0 and no NaN equal to itself.
  doubles.insert(doubles.end(), {-0.0, std::bit_cast<double>(0x7FF8000000000123ULL), std::bit_cast<double>(0xFFF0000000000001ULL),
                                 std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
  floats.insert(floats.end(), {-0.0f, std::bit_cast<float>(0x7FC00123u), std::numeric_limits<float>::infinity()});
  const ArrayRef d = prim<double>(doubles);
  const ArrayRef f = prim<float>(floats);
  const ArrayRef rd = rd_encode<double>(d);
  // Without patches the round trip would leave the exception path untested.
  EXPECT_TRUE(ALPRDArray::patches(rd).has_value());
  EXPECT_EQ(decoded_bits<double>(rd), input_bits<double>(d));
  EXPECT_EQ(decoded_bits<float>(rd_encode<float>(f)), input_bits<float>(f));
  // Scalar access reads the same bits.
  ExecutionCtx ctx(session());
  const auto bits = decoded_bits<double>(rd);
  for (uint64_t i = 0; i < rd.len(); i += 97) {
    // Dereferencing the expected row is valid only because this input has no nulls.
    EXPECT_EQ(std::bit_cast<uint64_t>(rd.scalar_at(i, ctx)->as_primitive().pvalue()->template get<double>()), *bits[i]);
  }
  const ArrayRef with_nulls = nullable<double>({1.5, std::nullopt, 2.75});
  EXPECT_EQ(decoded_bits<double>(rd_encode<double>(with_nulls)), input_bits<double>(with_nulls));
}

uint8_t packed_width(const ArrayRef& array) {
  const std::optional<fastlanes::BitPackedArray> packed = fastlanes::BitPackedArray::from_array(array);
  if (!packed) {
    // A non-fatal failure, as the ASSERT macros cannot be used in a function that returns a value.
    // The width 0 returned next lets the caller go on to its other checks.
    ADD_FAILURE() << "not bit-packed: " << array.encoding_id();
    return 0;
  }
  return packed->bit_width();
}

// The encoder's own output is packed: codes at the dictionary's code width,
// right parts at the split, exception positions at the last position's width.
TEST(AlpRdEncode, PartsAreBitPacked) {
  std::vector<double> values = unit_interval(3000);
  values[0] = 1e300;     // left parts outside the dictionary
  values[700] = -1e-300;
  const ArrayRef rd = rd_encode<double>(prim<double>(values));
  ASSERT_EQ(ALPRDArray::right_parts(rd).encoding_id(), fastlanes::BitPackedArray::id());
  EXPECT_EQ(packed_width(ALPRDArray::right_parts(rd)), rd.data<ALPRD>().right_bit_width);
  const size_t dict = rd.data<ALPRD>().left_parts_dictionary.len();
  // Same rule as for the cost: one or two entries take 1 bit, and five take bit_width(4) = 3.
  EXPECT_EQ(packed_width(ALPRDArray::left_parts(rd)), dict <= 2 ? 1 : static_cast<int>(std::bit_width(dict - 1)));
  const std::optional<Patches> patches = ALPRDArray::patches(rd);
  ASSERT_TRUE(patches.has_value());
  EXPECT_EQ(patches->num_patches(), 2u);
  EXPECT_EQ(packed_width(patches->indices()), 10);  // 700 needs 10 bits
  EXPECT_EQ(patches->values().encoding_id(), Primitive::id());
  EXPECT_EQ(decoded_bits<double>(rd), input_bits<double>(prim<double>(values)));

  // A single exception at position 0 is packed at width 1.
  std::vector<double> first = unit_interval(64);
  first[0] = 1e300;
  // Split and dictionary are given directly instead of sampled. The other 63 values have left part
  // 2046 or 2047, so row 0 is the only exception. Its position 0 has bit width 0, which the
  // encoder raises to 1.
  const ArrayRef one = tarnel_expect(ALPRDEncoder(51, {2046, 2047}).encode(*PrimitiveArray::from_array(prim<double>(first))),
                                     "encodes");
  EXPECT_EQ(packed_width(ALPRDArray::patches(one)->indices()), 1);
  EXPECT_EQ(decoded_bits<double>(one), input_bits<double>(prim<double>(first)));

  // The codes carry the input's validity.
  const ArrayRef with_nulls = rd_encode<double>(nullable<double>({1.5, std::nullopt, 2.75}));
  // Nulls are recorded in the codes alone. The right parts stay non-nullable, so a rebuild must
  // take the validity from the left child.
  EXPECT_TRUE(ALPRDArray::left_parts(with_nulls).dtype().is_nullable());
  EXPECT_FALSE(ALPRDArray::right_parts(with_nulls).dtype().is_nullable());
}

// Files written before the encoder packed its parts hold plain (or otherwise
// encoded) children; they still read back and decode.
TEST(AlpRdSerialize, PlainChildrenStillDecode) {
  const std::vector<double> values = unit_interval(2000);
  const ArrayRef rd = rd_encode<double>(prim<double>(values));
  ExecutionCtx ctx(session());
  const ArrayRef plain_left = test::canonical_of(ALPRDArray::left_parts(rd), session());
  const ArrayRef plain_right = test::canonical_of(ALPRDArray::right_parts(rd), session());
  // Passing no patches is right only because evenly spaced values in [1, 2) leave no exceptions.
  // With exceptions present, those rows would decode from the wrong left part.
  const ArrayRef old = tarnel_expect(
      ALPRDArray::try_new(rd.dtype(), plain_left, rd.data<ALPRD>().left_parts_dictionary, plain_right,
                          rd.data<ALPRD>().right_bit_width, std::nullopt),
      "builds");
  const std::optional<ArrayRef> read = test::round_trip(old, session());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(ALPRDArray::left_parts(*read).encoding_id(), Primitive::id());
  EXPECT_EQ(decoded_bits<double>(*read), input_bits<double>(prim<double>(values)));
}

TEST(AlpRdPlugin, MetadataBytes) {
  // Fixing the split and the dictionary keeps the expected bytes independent of how a sample is
  // judged.
  const ALPRDEncoder encoder(51, {2046, 2047});
  const ArrayRef rd = *encoder.encode(*PrimitiveArray::from_array(prim<double>(unit_interval(16))));
  const std::vector<uint8_t> bytes = *array_plugin<ALPRDPlugin>().serialize_metadata(rd);
  EXPECT_EQ(bytes, hex({0x08, 0x33, 0x10, 0x02, 0x1A, 0x04, 0xFE, 0x0F, 0xFF, 0x0F, 0x20, 0x01}));
}

TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<ArrayRef> children) {
  return array_plugin<ALPRDPlugin>().deserialize(dtype, len, metadata, {}, ArrayChildrenVec(std::move(children)),
                                                session());
}

TEST(AlpRdPlugin, MalformedNodesAreErrors) {
  const DType f64 = DType::primitive(PType::F64, Nullability::NonNullable);
  // The same bytes that MetadataBytes expects from a real encoding, so the cases using them must
  // fail for their children or dtype.
  const std::vector<uint8_t> meta = {0x08, 0x33, 0x10, 0x02, 0x1A, 0x04, 0xFE, 0x0F, 0xFF, 0x0F, 0x20, 0x01};
  const ArrayRef codes = prim<uint16_t>({0, 1});
  const ArrayRef rights = prim<uint64_t>({1, 2});
  // The rebuilds run while this table is initialised; the loop below only inspects the results.
  // Children are given as left parts, then right parts.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"one child", rebuild(f64, 2, meta, {codes}), "Expected at least 2 children for ALPRD encoding, found 1"},
      {"entry beyond u16", rebuild(f64, 2, hex({0x08, 0x33, 0x10, 0x01, 0x1A, 0x03, 0x80, 0x80, 0x04, 0x20, 0x01}), {codes, rights}),
       "left_parts_dictionary code 65536 does not fit in u16"},
      {"dict_len past the entries", rebuild(f64, 2, hex({0x08, 0x33, 0x10, 0x05, 0x1A, 0x01, 0x01, 0x20, 0x01}), {codes, rights}),
       "exceeds the 1 entries stored"},
      {"integer dtype", rebuild(DType::primitive(PType::I64, Nullability::NonNullable), 2, meta, {codes, rights}),
       "Expected f32 or f64 dtype"},
      {"right width beyond a byte", rebuild(f64, 2, hex({0x08, 0x80, 0x02, 0x10, 0x01, 0x1A, 0x01, 0x01, 0x20, 0x01}), {codes, rights}),
       "right_bit_width 256 out of u8 range"},
      {"right width of the whole value", rebuild(f64, 2, hex({0x08, 0x40, 0x10, 0x01, 0x1A, 0x01, 0x01, 0x20, 0x01}), {codes, rights}),
       "right_bit_width 64 must be below 64"},
      {"signed codes", rebuild(f64, 2, hex({0x08, 0x33, 0x10, 0x01, 0x1A, 0x01, 0x01, 0x20, 0x05}), {prim<int16_t>({0, 0}), rights}),
       "left_parts dtype must be uint"},
      {"no dictionary", rebuild(f64, 2, hex({0x08, 0x33, 0x20, 0x01}), {codes, rights}),
       "left_parts_dictionary must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the test if a rebuild succeeded, before the next line asks that result for its error.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
  // A code past the dictionary passes the rebuild and fails the decode, also
  // below 8, where a zero left part would give a wrong value without a word.
  const TarnelResult<ArrayRef> bad_code =
      rebuild(f64, 2, hex({0x08, 0x33, 0x10, 0x01, 0x1A, 0x01, 0x01, 0x20, 0x01}), {prim<uint16_t>({0, 7}), rights});
  // Codes are not compared with the dictionary size during the rebuild. Code 7 in row 1 therefore
  // surfaces only when a reader uses it, and decode and scalar access must each report it.
  ASSERT_TRUE(bad_code.ok()) << error_text(bad_code);
  ExecutionCtx ctx(session());
  EXPECT_TRUE(has(error_text(execute_until_canonical(*bad_code, ctx)), "ALP-RD left code 7 outside the dictionary of 1"));
  EXPECT_FALSE(bad_code->scalar_at(1, ctx).ok());
}

std::vector<ArrayRef> rd_samples() {
  std::vector<double> noisy = unit_interval(3000);
  // Scales every 37th row by a power of two from 2^-20 to 2^19, moving its exponent. Row 37 is
  // multiplied by 2^17, while row 740 has 740 % 40 = 20 and stays unchanged.
  for (size_t i = 0; i < noisy.size(); i += 37) noisy[i] = std::ldexp(noisy[i], static_cast<int>(i % 40) - 20);
  return {rd_encode<double>(prim<double>(noisy)), rd_encode<float>(prim<float>({1.5f, 2.5f, 1e-20f, 7.0f})),
          rd_encode<double>(nullable<double>({0.1, std::nullopt, 1e100}))};
}

TEST(AlpRdSerialize, RoundTripsAndSurvivesDamage) {
  std::mt19937_64 rng(0xBAD);
  for (const ArrayRef& array : rd_samples()) {
    ASSERT_TRUE(test::round_trip(array, session()).has_value());
    test::read_damaged(array, session(), rng, test::DamagedReads(1500, 4000, 32));
  }
}

// Every selection gives the rows of the decoded array.
TEST(AlpRdKernels, SelectionsMatchTheDecodedRows) {
  // Takes the 3000-row double sample, so that one must stay first in rd_samples. The handle is
  // held by value because the vector is gone after this statement.
  const ArrayRef rd = rd_samples()[0];
  const auto rows = decoded_bits<double>(rd);
  // Slice.
  const ArrayRef sliced = *rd.slice(10, 1500);
  const auto sliced_rows = decoded_bits<double>(sliced);
  // The end is exclusive: rows 10 to 1499, 1490 in all.
  EXPECT_EQ(sliced_rows, (std::vector<std::optional<uint64_t>>(rows.begin() + 10, rows.begin() + 1500)));
  // Filter: every third row.
  std::vector<bool> keep;
  std::vector<std::optional<uint64_t>> kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    keep.push_back(i % 3 == 0);
    if (i % 3 == 0) kept.push_back(rows[i]);
  }
  const Mask mask = test::mask_of(keep);
  EXPECT_EQ(decoded_bits<double>(*rd.filter(mask)), kept);
  // Take with a null index.
  const ArrayRef indices = nullable<uint32_t>({5, std::nullopt, 37, 2999});
  // Row 37 is one of the scaled rows, and the null index must give a null although the source has
  // none.
  EXPECT_EQ(decoded_bits<double>(*rd.take(indices)),
            (std::vector<std::optional<uint64_t>>{rows[5], std::nullopt, rows[37], rows[2999]}));
  // Mask: the false rows become null.
  const ArrayRef mask_bools = test::bools(keep);
  const auto masked = decoded_bits<double>(*mask_array(rd, mask_bools, &session()));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(masked[i], keep[i] ? rows[i] : std::nullopt) << i;
}

// Right parts with bits at or above the split, patched rows among them:
// every road joins a row as its left part shifted by the split ORed with the
// right part as stored.
TEST(AlpRdDecode, RightPartsPastTheSplitJoinAsStored) {
  // Values of one left part but for a dozen of other exponents, which the encoder patches.
  std::vector<double> values;
  for (int i = 0; i < 240; ++i) values.push_back(i % 20 == 3 ? std::ldexp(1.5, i) : 1.0 + i * 1e-6);
  const ArrayRef encoded = rd_encode<double>(prim<double>(values));
  const ALPRDParts parts = ALPRDArray::into_parts(encoded);
  ASSERT_TRUE(parts.patches.has_value());
  ExecutionCtx ctx(session());
  const PrimitiveArray right = *PrimitiveArray::execute(parts.right_parts, ctx);
  std::vector<uint64_t> wide(right.as_slice<uint64_t>().begin(), right.as_slice<uint64_t>().end());
  // Sets the top four bits of each right part, all above the split, where they overlap the bits of
  // the left part.
  for (uint64_t& r : wide) r |= uint64_t{0xF} << 60;
  const ArrayRef array = *ALPRDArray::try_new(encoded.dtype(), parts.left_parts, parts.left_parts_dictionary,
                                              prim<uint64_t>(wide), parts.right_bit_width, parts.patches);
  const auto rows = decoded_bits<double>(array);
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    // 1.0 starts with 0x3FF, and the OR turns that into 0xFFF. Adding the parts would carry out of
    // the top and give 0x2FF, and masking the right part would leave 0x3FF, so either shows up
    // here. Many rows become NaN, hence the comparison on bits.
    const uint64_t expected = std::bit_cast<uint64_t>(values[i]) | (uint64_t{0xF} << 60);
    EXPECT_EQ(rows[i], expected);
    EXPECT_EQ(std::bit_cast<uint64_t>(*(*array.scalar_at(i, ctx)).as_primitive().typed_value<double>()), expected);
  }
}

}  // namespace
}  // namespace tarnel::alp
