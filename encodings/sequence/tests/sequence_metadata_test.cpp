/*
 * Checks the wire form of the sequence metadata in both directions. Messages built from signed or
 * unsigned pairs are encoded and compared with literal bytes, and literal bytes are decoded and
 * compared with such pairs or with the error they must give. Decoding alone accepts a message that
 * lacks a field; the plugin's rebuild is what refuses it.
 */
#include "array/sequence_metadata.hpp"

#include <gtest/gtest.h>

#include "tarnel/testing/proto_wire_check.hpp"

namespace tarnel::sequence {
namespace {

using proto::testing::decode_error_of;
using proto::testing::expect_wire;
using proto::testing::failed;

SequenceMetadata signed_pair(int64_t base, int64_t multiplier) {
  return SequenceMetadata{.base = proto::ScalarValueProto{.kind = proto::Int64Value{base}},
                          .multiplier = proto::ScalarValueProto{.kind = proto::Int64Value{multiplier}}};
}

SequenceMetadata unsigned_pair(uint64_t base, uint64_t multiplier) {
  return SequenceMetadata{.base = proto::ScalarValueProto{.kind = proto::Uint64Value{base}},
                          .multiplier = proto::ScalarValueProto{.kind = proto::Uint64Value{multiplier}}};
}

TEST(SequenceMetadataWire, BothFieldsWrittenEvenAtZero) {
  // Signed values are zigzag encoded, so 5 is written as 0a and -1 as 01, while unsigned values
  // are written as they are.
  expect_wire(signed_pair(5, 3), "0a 02 18 0a 12 02 18 06");
  expect_wire(unsigned_pair(0, 1), "0a 02 20 00 12 02 20 01");
  expect_wire(signed_pair(0, 1), "0a 02 18 00 12 02 18 02");
  expect_wire(signed_pair(-1, -2), "0a 02 18 01 12 02 18 03");
  // An absent field writes nothing, unlike a present zero.
  expect_wire(SequenceMetadata{}, "");
}

TEST(SequenceMetadataDecode, AbsentFieldsUnknownFieldsAndErrors) {
  auto only_base = SequenceMetadata::decode(proto::testing::from_hex("0a 02 20 07"));
  ASSERT_TRUE(only_base.ok());
  EXPECT_TRUE(only_base->base.has_value());
  EXPECT_FALSE(only_base->multiplier.has_value());

  auto extra = SequenceMetadata::decode(proto::testing::from_hex("0a 02 20 07 18 05 12 02 20 01"));
  ASSERT_TRUE(extra.ok());
  EXPECT_TRUE(*extra == unsigned_pair(7, 1));

  EXPECT_EQ(decode_error_of<SequenceMetadata>("08 01"),
            failed("SequenceMetadata.base: invalid wire type: Varint (expected LengthDelimited)"));
  // The declared length runs past the end of the input here and in the next case; only failure is
  // checked, not the wording.
  EXPECT_NE(decode_error_of<SequenceMetadata>("12 05 20"), "ok");
  EXPECT_NE(decode_error_of<SequenceMetadata>("0a 02 20"), "ok");
}

}  // namespace
}  // namespace tarnel::sequence
