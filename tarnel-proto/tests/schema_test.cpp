// The field kinds that the built-in messages do not use, on a message of the
// tests' own, and the top-level encoding helpers.

#include "tarnel/proto/schema.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tarnel/proto/dtype.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/testing/proto_wire_check.hpp"

namespace tarnel::proto {

// The empty initializers let the tests name just the fields they need. The struct has to be
// complete before the schema below, which takes pointers to its members.
struct Sample {
  std::vector<uint64_t> counts{};  // packed
  std::vector<int32_t> codes{};    // packed
  std::vector<float> weights{};    // packed fixed-width
  std::optional<int64_t> delta{};  // presence
  std::optional<DTypeProto> dtype{};
  TARNEL_PROTO_MESSAGE(Sample);
};

namespace {
// The names given here are the ones that appear in decode errors, and the numbers determine the
// keys: field 3 as a packed run has the key 3 * 8 + 2 = `1a`.
constexpr auto kSample = message_schema<Sample>("Sample", packed_field<codec::Uint64>(1, "counts", &Sample::counts),
                                                packed_field<codec::Enum>(2, "codes", &Sample::codes),
                                                packed_field<codec::Float>(3, "weights", &Sample::weights),
                                                optional_field<codec::Sint64>(4, "delta", &Sample::delta),
                                                optional_field<codec::Message<DTypeProto>>(5, "dtype", &Sample::dtype));
}  // namespace

// Comes after kSample, which it refers to, and outside the unnamed namespace, because Sample is
// declared in tarnel::proto itself.
TARNEL_PROTO_DEFINE_MESSAGE(Sample, kSample)

namespace {

using testing::decode_error_of;
using testing::expect_wire;
using testing::failed;
using testing::from_hex;
using testing::to_hex;

TEST(SchemaFields, PackedAndOptionalScalars) {
  expect_wire(Sample{}, "");
  // A packed field has one key and one byte length for all its elements: 1 and 300 take 1 + 2 = 3
  // bytes. The code -1 is sign-extended and takes ten, hence `0a`.
  expect_wire(Sample{.counts = {1, 300}, .codes = {-1}}, "0a 03 01 ac 02 12 0a ff ff ff ff ff ff ff ff ff 01");
  // A zero inside a packed run is kept, since dropping it would shift the elements after it. Only
  // an empty vector writes nothing.
  expect_wire(Sample{.weights = {1.0f, 0.0f}}, "1a 08 00 00 80 3f 00 00 00 00");
  // Present zero is written; absent is not.
  expect_wire(Sample{.delta = 0}, "20 00");
  expect_wire(Sample{.delta = -2}, "20 03");
  expect_wire(Sample{.dtype = DTypeProto{}}, "2a 00");
}

TEST(SchemaFields, PackedFieldsReadBothForms) {
  // Unpacked elements, packed runs and a mix append in order.
  auto mixed = Sample::decode(from_hex("08 01 0a 02 02 03 08 04 1d 00 00 80 3f"));
  ASSERT_TRUE(mixed.ok()) << mixed.decode_error().to_string();
  EXPECT_EQ(mixed->counts, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(mixed->weights, (std::vector<float>{1.0f}));

  // Both varint and length-delimited are accepted for counts; for any other wire type the message
  // names the element's type.
  EXPECT_EQ(decode_error_of<Sample>("0d 00 00 00 00"),
            failed("Sample.counts: invalid wire type: ThirtyTwoBit (expected Varint)"));
  EXPECT_EQ(decode_error_of<Sample>("0a 02 01"), failed("Sample.counts: buffer underflow"));
  // The run is 1 byte long, but its varint `80 01` needs 2, so reading ends past the run.
  EXPECT_EQ(decode_error_of<Sample>("0a 01 80 01"), failed("Sample.counts: delimited length exceeded"));
  // A packed run of fixed-width values that is not a whole number of them.
  EXPECT_EQ(decode_error_of<Sample>("1a 03 00 00 80 3f"), failed("Sample.weights: delimited length exceeded"));
  // With the fourth byte missing from the input as well, the read itself fails before the run
  // length can be checked.
  EXPECT_EQ(decode_error_of<Sample>("1a 03 00 00 80"), failed("Sample.weights: buffer underflow"));
}

TEST(SchemaFields, OptionalMessageMergesAcrossOccurrences) {
  auto merged = Sample::decode(from_hex("2a 02 12 00 2a 04 12 02 08 01 20 02 20 04"));
  ASSERT_TRUE(merged.ok());
  // The first occurrence selects Bool and the second sets nullable inside it.
  EXPECT_TRUE(merged->dtype == DTypeProto{.dtype_type = Bool{.nullable = true}});
  // Zigzag reads `02` as 1 and `04` as 2; the later scalar wins.
  EXPECT_EQ(merged->delta, 2);
}

TEST(Encode, IntoAnyGrowableBufferOrAFixedRegion) {
  const DTypeProto message{.dtype_type = Primitive{.type = 6, .nullable = true}};

  // The leading byte shows that encoding appends and leaves existing content in place.
  std::vector<uint8_t> bytes{0xaa};
  encode_append(message, bytes);
  EXPECT_EQ(to_hex(bytes), "aa 1a 04 08 06 10 01");

  std::string text = "x";
  encode_append(message, text);
  EXPECT_EQ(text, std::string("x\x1a\x04\x08\x06\x10\x01", 7));

  // Larger than needed, so the returned count and not the region size tells how much is valid.
  uint8_t region[8] = {};
  auto written = encode_to_span(message, region);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 6u);
  EXPECT_EQ(to_hex(std::vector<uint8_t>(region, region + 6)), "1a 04 08 06 10 01");

  uint8_t small[5] = {};
  auto too_small = encode_to_span(message, small);
  ASSERT_FALSE(too_small.ok());
  EXPECT_EQ(too_small.error().kind(), ErrorKind::Protobuf);
  EXPECT_NE(too_small.error().to_string().find("required: 6, remaining: 5"), std::string::npos);
  // The size is checked before anything is written, so a failed call leaves the region untouched.
  EXPECT_EQ(to_hex(std::vector<uint8_t>(small, small + 5)), "00 00 00 00 00");
}

// A varint byte carries seven bits, so lengths change at 128 and 16384, and 64-bit values need a
// tenth byte from 2^63 on. Zigzag interleaves the signs as 0, -1, 1, -2, which keeps small
// negative numbers short.
TEST(Wire, VarintLengthsAndZigZag) {
  const struct {
    uint64_t value;
    size_t len;
  } lengths[] = {{0, 1},
                 {127, 1},
                 {128, 2},
                 {16383, 2},
                 {16384, 3},
                 {(uint64_t{1} << 63) - 1, 9},
                 {uint64_t{1} << 63, 10},
                 {UINT64_MAX, 10}};
  for (const auto& c : lengths) EXPECT_EQ(varint_len(c.value), c.len) << c.value;

  const struct {
    int64_t value;
    uint64_t zigzag;
  } zigzags[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT64_MAX, UINT64_MAX - 1}, {INT64_MIN, UINT64_MAX}};
  for (const auto& c : zigzags) {
    EXPECT_EQ(zigzag_encode(c.value), c.zigzag) << c.value;
    EXPECT_EQ(zigzag_decode(c.zigzag), c.value) << c.value;
  }
}

TEST(Wire, VarintsReadBackAtEveryLength) {
  for (int bits = 0; bits <= 64; ++bits) {
    // Gives the largest value of each bit width, from 0 to 64 bits. Width 64 is handled apart
    // because shifting a 64-bit integer by 64 is undefined.
    const uint64_t value = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    std::vector<uint8_t> bytes(varint_len(value));
    Writer writer(bytes);
    writer.put_varint(value);
    // The buffer was sized by varint_len, so nothing left over means that the predicted and the
    // written length agree.
    EXPECT_EQ(writer.remaining(), 0u);
    Reader reader(bytes);
    uint64_t read = 0;
    ASSERT_TRUE(reader.read_varint(read).ok()) << bits;
    EXPECT_EQ(read, value);
    EXPECT_TRUE(reader.at_end());
  }
}

TEST(WireDeathTest, WritingPastTheSizedRegionStops) {
  // The value 300 needs two bytes and the region has one. The statement runs in a child process,
  // so the expected exit with code 101 does not end the test program.
  EXPECT_EXIT(
      {
        std::vector<uint8_t> bytes(1);
        Writer writer(bytes);
        writer.put_varint(300);
      },
      ::testing::ExitedWithCode(101), "assertion failed: encoded_len covers every byte that encode_raw writes");
}

}  // namespace
}  // namespace tarnel::proto
