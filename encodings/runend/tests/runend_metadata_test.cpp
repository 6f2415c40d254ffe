// The run-end metadata message on the wire: fields in order with zeros
// elided, lenient on values, strict on wire types.
#include <gtest/gtest.h>

#include "array/runend_metadata.hpp"
#include "tarnel/testing/proto_wire_check.hpp"

namespace tarnel::runend {
namespace {

using proto::testing::decode_error_of;
using proto::testing::expect_wire;
using proto::testing::failed;
using proto::testing::from_hex;

// A field that holds zero is left out, so a message of defaults has no bytes at all; each field
// present is its key byte (08, 10 or 18) and then a varint.
TEST(RunEndMetadataWire, FieldsInOrderDefaultsElided) {
  expect_wire(RunEndMetadata{.ends_ptype = 2, .num_runs = 5, .offset = 0}, "08 02 10 05");
  expect_wire(RunEndMetadata{.ends_ptype = 3, .num_runs = 1000, .offset = 7}, "08 03 10 e8 07 18 07");
  expect_wire(RunEndMetadata{}, "");
  // A negative number is sign-extended to 64 bits first, which takes the full ten varint bytes.
  expect_wire(RunEndMetadata{.ends_ptype = -1}, "08 ff ff ff ff ff ff ff ff ff 01");
}

TEST(RunEndMetadataDecode, LenientOnValuesStrictOnWireTypes) {
  auto absent = RunEndMetadata::decode(from_hex("10 05"));
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(*absent == (RunEndMetadata{.ends_ptype = 0, .num_runs = 5, .offset = 0}));
  // Key 20 is field 4, unknown to this message: it is skipped between known fields and at the end
  // alike.
  auto unknown = RunEndMetadata::decode(from_hex("08 02 20 01 10 05 20 01"));
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(*unknown == (RunEndMetadata{.ends_ptype = 2, .num_runs = 5}));
  // The low three bits of a key are its wire type: 0a is field 1 with type 2, 11 is field 2 with
  // type 1, 1d is field 3 with type 5. In the last row the bytes end before the varint.
  const struct {
    const char* hex;
    const char* error;
  } errors[] = {
      {"0a 00", "RunEndMetadata.ends_ptype: invalid wire type: LengthDelimited (expected Varint)"},
      {"11 00 00 00 00 00 00 00 00", "RunEndMetadata.num_runs: invalid wire type: SixtyFourBit (expected Varint)"},
      {"1d 00 00 00 00", "RunEndMetadata.offset: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"10", "RunEndMetadata.num_runs: invalid varint"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.hex);
    EXPECT_EQ(decode_error_of<RunEndMetadata>(e.hex), failed(e.error));
  }
}

}  // namespace
}  // namespace tarnel::runend
