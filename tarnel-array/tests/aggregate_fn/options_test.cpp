// The numerical options: display, debug and hash forms, and the
// protocol-buffer decoder with the usual wire rules.
#include <gtest/gtest.h>

#include "tarnel/array/aggregate_fn/options.hpp"

namespace tarnel {
namespace {

// The default, skipping NaN, displays as nothing; only the other setting is written out. The debug
// form names the field either way. The hash feeds in one byte, so options set to true hash like a
// bare u8 of 1.
TEST(NumericalAggregateOpts, TextForms) {
  std::string skip, keep;
  NumericalAggregateOpts{true}.fmt_display(skip);
  NumericalAggregateOpts{false}.fmt_display(keep);
  EXPECT_EQ(skip, "");
  EXPECT_EQ(keep, "skip_nans=false");
  EXPECT_EQ(to_debug_string(NumericalAggregateOpts{true}), "NumericalAggregateOpts { skip_nans: true }");
  Hasher a, b;
  NumericalAggregateOpts{true}.hash(a);
  b.write_u8(1);
  EXPECT_EQ(a.finish(), b.finish());
}

TEST(NumericalAggregateOpts, DecodesTheWireForm) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool skip_nans;
  };
  // A tag byte is the field number shifted left by three, plus the wire type. 0x08 is therefore
  // field 1 as a varint, and 0x10 is field 2 as a varint.
  const Case cases[] = {
      {{}, false},
      {{0x08, 0x01}, true},
      {{0x08, 0x02}, true},              // any non-zero varint
      {{0x08, 0x01, 0x08, 0x00}, false},  // the last occurrence wins
      {{0x10, 0x05}, false},              // another field is skipped
  };
  for (const Case& c : cases) EXPECT_EQ(NumericalAggregateOpts::decode(c.bytes)->skip_nans, c.skip_nans);
  // False is the protobuf default and is left out, so it encodes to no bytes, which the first case
  // above decodes back to false.
  EXPECT_EQ(NumericalAggregateOpts{false}.serialize(), std::vector<uint8_t>{});
  EXPECT_EQ(NumericalAggregateOpts{true}.serialize(), (std::vector<uint8_t>{0x08, 0x01}));
}

TEST(NumericalAggregateOpts, MalformedInputIsAProtobufError) {
  // 0x0d is 1 * 8 + 5: field 1 with the fixed 32-bit wire type. Its four payload bytes are all
  // there, so the wire type is the only thing to reject.
  const TarnelResult<NumericalAggregateOpts> wrong_wire = NumericalAggregateOpts::decode(
      std::vector<uint8_t>{0x0d, 0x00, 0x00, 0x00, 0x00});
  ASSERT_FALSE(wrong_wire.ok());
  EXPECT_EQ(wrong_wire.error().kind(), ErrorKind::Protobuf);
  EXPECT_NE(wrong_wire.error().to_string().find("NumericalAggregateOpts.skip_nans"), std::string::npos)
      << wrong_wire.error().to_string();
  // The tag announces a varint, but the buffer ends before its first byte.
  const TarnelResult<NumericalAggregateOpts> truncated = NumericalAggregateOpts::decode(std::vector<uint8_t>{0x08});
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().kind(), ErrorKind::Protobuf);
}

}  // namespace
}  // namespace tarnel
