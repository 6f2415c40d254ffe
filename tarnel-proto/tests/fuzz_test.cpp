// Hostile input: random bytes and damaged encodings must decode to a message
// or an error, never crash, and whatever decodes must re-encode to bytes that
// decode to the same message.

#include <gtest/gtest.h>

#include <random>

#include "tarnel/proto/dtype.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/encoding_metadata.hpp"
#include "tarnel/proto/scalar.hpp"

namespace tarnel::proto {
namespace {

// The input is not compared with `again`: unknown fields, defaults that were spelled out and
// overlong varints may decode but are not written back the same way. The first encoding is the
// reference, and a second pass must reproduce it. Comparing bytes also copes with NaN values,
// which are unequal to themselves as floats.
template <class M>
void decode_stably(const std::vector<uint8_t>& bytes) {
  auto decoded = M::decode(bytes);
  if (!decoded.ok()) {
    EXPECT_FALSE(decoded.decode_error().description().empty());
    return;
  }
  const std::vector<uint8_t> again = encode_to_vec(*decoded);
  auto redecoded = M::decode(again);
  ASSERT_TRUE(redecoded.ok()) << redecoded.decode_error().to_string();
  EXPECT_EQ(encode_to_vec(*redecoded), again);
}

// Runs 20000 rounds on one generator. With seeds given, even rounds use bytes made from nothing
// and odd rounds a damaged copy of a valid encoding, which gets deeper into nested messages than
// noise would. The fixed generator seed lets a failure be replayed.
template <class M>
void fuzz(const std::vector<std::vector<uint8_t>>& seeds, uint32_t seed) {
  std::mt19937 rng(seed);
  // Bytes biased toward keys and lengths of the messages at hand.
  const uint8_t favourites[] = {0x00, 0x01, 0x02, 0x08, 0x0a, 0x10, 0x12, 0x1a, 0x20, 0x2a, 0x2d, 0x31,
                                0x3a, 0x42, 0x4a, 0x52, 0x5a, 0x62, 0x6b, 0x6c, 0x7f, 0x80, 0xff};
  auto random_byte = [&] {
    // Half of the draws come from the table, the other half from the full byte range.
    return rng() % 2 ? favourites[rng() % std::size(favourites)] : static_cast<uint8_t>(rng());
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes;
    if (round % 2 == 0 || seeds.empty()) {
      // Lengths run from 0 to 47, so empty input is covered.
      bytes.resize(rng() % 48);
      for (auto& b : bytes) b = random_byte();
    } else {
      bytes = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        // `at` may equal the size. An insert then appends, a truncation changes nothing, and the
        // overwrite needs its own bounds check. Truncating at 0 empties the vector, which later
        // edits in the same round must accept.
        const size_t at = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
        switch (rng() % 3) {
          case 0:
            if (at < bytes.size()) bytes[at] = random_byte();
            break;
          case 1:
            bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), random_byte());
            break;
          default:
            bytes.resize(at);
            break;
        }
      }
    }
    decode_stably<M>(bytes);
  }
}

// Mixes strings, optional metadata, a negative number and several levels of nesting, so that a
// single edit can hit an inner length, a key or a value.
DTypeProto sample_dtype() {
  return DTypeProto{
      .dtype_type = Struct{
          .names = {"a", "b", "c"},
          .dtypes = {DTypeProto{.dtype_type = List{.element_type = DTypeProto{.dtype_type = Utf8{.nullable = true}}}},
                     DTypeProto{.dtype_type =
                                    Extension{.id = "ext",
                                              .storage_dtype = DTypeProto{.dtype_type = Decimal{10, -2, true}},
                                              .metadata = std::vector<uint8_t>{1, 2, 3}}},
                     DTypeProto{.dtype_type =
                                    FixedSizeList{.element_type = DTypeProto{.dtype_type = Primitive{9}}, .size = 4}}},
          .nullable = true}};
}

// The string ends in a two-byte UTF-8 character, so damage can split it. The variant carries a
// full dtype, which joins both message families in one seed.
ScalarValueProto sample_value() {
  return ScalarValueProto{
      .kind = ListValue{.values = {ScalarValueProto{.kind = Int64Value{-7}}, ScalarValueProto{.kind = F64Value{2.5}},
                                   ScalarValueProto{.kind = StringValue{"h\xc3\xa9"}},
                                   ScalarValueProto{.kind = VariantValue(ScalarProto{
                                                        .dtype = sample_dtype(),
                                                        .value = ScalarValueProto{.kind = BytesValue{{9, 8}}}})}}}};
}

// Random message trees, to check that every combination of fields encodes
// to exactly its measured length and decodes back to itself.
class RandomMessages {
 public:
  explicit RandomMessages(uint32_t seed) : rng_(seed) {}

  // One message in eight has no arm. At depth 0 only the first six cases, which have no children,
  // can be picked; this and the `depth - 1` in recursive calls make the recursion end.
  DTypeProto dtype(int depth) {
    if (pick(8) == 0) return DTypeProto{};
    const bool nullable = pick(2) == 1;
    // One child in four stays an empty box, so absent element and storage types are covered too.
    auto child = [&] { return depth > 0 && pick(4) != 0 ? Boxed<DTypeProto>(dtype(depth - 1)) : Boxed<DTypeProto>{}; };
    switch (depth > 0 ? pick(12) : pick(6)) {
      case 0:
        return DTypeProto{.dtype_type = Null{}};
      case 1:
        return DTypeProto{.dtype_type = Bool{nullable}};
      case 2:
        // The remainder keeps the sign of the cast value, giving types from -11 to 11. Negative
        // ones exercise the ten-byte varint.
        return DTypeProto{.dtype_type = Primitive{static_cast<int32_t>(rng_()) % 12, nullable}};
      case 3:
        return DTypeProto{
            .dtype_type = Decimal{static_cast<uint32_t>(pick(300)), static_cast<int32_t>(pick(300)) - 150, nullable}};
      case 4:
        return DTypeProto{.dtype_type = Utf8{nullable}};
      case 5:
        return DTypeProto{.dtype_type = Variant{nullable}};
      case 6: {
        Struct s{.dtypes = {}, .nullable = nullable};
        // The two counts are drawn separately from 0 to 3, so names and dtypes often differ in
        // number; the wire format must carry that.
        for (int i = pick(4); i > 0; --i) s.names.push_back(text());
        for (int i = pick(4); i > 0; --i) s.dtypes.push_back(dtype(depth - 1));
        return DTypeProto{.dtype_type = std::move(s)};
      }
      case 7:
        return DTypeProto{.dtype_type = List{child(), nullable}};
      case 8: {
        Extension e{.id = text(), .storage_dtype = child()};
        // Metadata is absent half of the time and otherwise 0 to 3 bytes long, so present but
        // empty occurs as well.
        if (pick(2)) e.metadata = std::vector<uint8_t>(pick(4), 0xab);
        return DTypeProto{.dtype_type = std::move(e)};
      }
      case 9:
        return DTypeProto{.dtype_type = FixedSizeList{child(), static_cast<uint32_t>(rng_()), nullable}};
      case 10:
        return DTypeProto{.dtype_type = Binary{nullable}};
      default:
        return DTypeProto{.dtype_type = Union{nullable}};
    }
  }

  ScalarValueProto value(int depth) {
    // Cases 10 and 11 recurse and are therefore out of reach at depth 0.
    switch (depth > 0 ? pick(12) : pick(10)) {
      case 0:
        return ScalarValueProto{};
      case 1:
        return ScalarValueProto{.kind = NullValue{}};
      case 2:
        return ScalarValueProto{.kind = BoolValue{pick(2) == 1}};
      case 3:
        return ScalarValueProto{.kind = Int64Value{static_cast<int64_t>(wide())}};
      case 4:
        return ScalarValueProto{.kind = Uint64Value{wide()}};
      case 5:
        // Values are eighths from 0 to 124.875, exact in binary and never NaN, so the round trip
        // can be checked with plain equality.
        return ScalarValueProto{.kind = F32Value{static_cast<float>(wide() % 1000) / 8}};
      case 6:
        return ScalarValueProto{.kind = F64Value{static_cast<double>(wide() % 1000) / 8}};
      case 7:
        return ScalarValueProto{.kind = StringValue{text()}};
      case 8:
        // The byte 0xff does not occur in UTF-8, so this data would be rejected if it were read as
        // a string.
        return ScalarValueProto{.kind = BytesValue{std::vector<uint8_t>(pick(40), 0xff)}};
      case 9:
        // The mask keeps the value within the 16 bits of a half-precision float.
        return ScalarValueProto{.kind = F16Value{wide() & 0xffff}};
      case 10: {
        ListValue list;
        for (int i = pick(4); i > 0; --i) list.values.push_back(value(depth - 1));
        return ScalarValueProto{.kind = std::move(list)};
      }
      default: {
        ScalarProto scalar;
        // The dtype and the value are each present in two cases out of three, independently, so a
        // scalar with neither also occurs.
        if (pick(3)) scalar.dtype = dtype(depth - 1);
        if (pick(3)) scalar.value = value(depth - 1);
        return ScalarValueProto{.kind = VariantValue(std::move(scalar))};
      }
    }
  }

 private:
  // Returns 0 to n - 1. `n` must be positive, since it is the divisor.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // Shifting 64 random bits right by 0 to 63 spreads the values over all varint lengths. Without
  // the shift nearly all would need nine or ten bytes.
  uint64_t wide() { return (uint64_t{rng_()} << 32 | rng_()) >> pick(64); }
  std::string text() {
    // The long one needs a two-byte length.
    const int which = pick(5);
    if (which == 4) return std::string(200, 'x');
    static const char* const words[] = {"", "a", "id", "h\xc3\xa9"};
    return words[which];
  }

  std::mt19937 rng_;
};

// Stricter than decode_stably: the message comes from this program, so decoding must succeed and
// give back an equal message. The size check catches a length calculation that disagrees with what
// is written.
template <class M>
void expect_round_trip(const M& message) {
  const std::vector<uint8_t> bytes = encode_to_vec(message);
  EXPECT_EQ(bytes.size(), message.encoded_len());
  auto decoded = M::decode(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.decode_error().to_string();
  EXPECT_TRUE(*decoded == message);
}

TEST(RoundTrip, RandomTrees) {
  RandomMessages random(7);
  for (int i = 0; i < 3000; ++i) {
    // Depth 6 costs two budget units a level, far from the decoder's nesting limit.
    expect_round_trip(random.dtype(6));
    expect_round_trip(random.value(6));
  }
}

TEST(Fuzz, DTypeProto) { fuzz<DTypeProto>({encode_to_vec(sample_dtype())}, 1); }
TEST(Fuzz, ScalarValueProto) { fuzz<ScalarValueProto>({encode_to_vec(sample_value())}, 2); }
TEST(Fuzz, ScalarProto) {
  fuzz<ScalarProto>({encode_to_vec(ScalarProto{.dtype = sample_dtype(), .value = sample_value()})}, 3);
}
TEST(Fuzz, EncodingMetadata) {
  fuzz<ListViewMetadata>({encode_to_vec(ListViewMetadata{10, 6, 6})}, 5);
}

}  // namespace
}  // namespace tarnel::proto
