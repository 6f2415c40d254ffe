/*
 * Checks how ListViewMetadata is written and read, and how its decode errors reach callers that
 * work with TarnelResult. The helper elements_of stands in for such a caller, decoding hex and
 * returning one field or the error. The remaining tests compare messages with exact bytes, and
 * malformed bytes with the expected error text.
 */
#include "tarnel/proto/encoding_metadata.hpp"

#include <gtest/gtest.h>

#include "tarnel/testing/proto_wire_check.hpp"

namespace tarnel::proto {
namespace {

using testing::decode_error_of;
using testing::expect_wire;
using testing::failed;
using testing::from_hex;

// Readers of metadata propagate decode errors as `TarnelError`s.
TarnelResult<uint64_t> elements_of(std::string_view hex) {
  // On failure the macro returns from this function with the error, so the line below runs only
  // with a decoded message.
  TN_ASSIGN_OR_RETURN(auto metadata, ListViewMetadata::decode(from_hex(hex)));
  return metadata.elements_len;
}

TEST(EncodingMetadataDecode, ErrorsPropagateAsProtobufKind) {
  EXPECT_EQ(*elements_of("08 05"), 5u);
  // `0a` is field 1 as length-delimited, while elements_len is a varint.
  auto failed_read = elements_of("0a 00");
  ASSERT_FALSE(failed_read.ok());
  EXPECT_EQ(failed_read.error().kind(), ErrorKind::Protobuf);
  EXPECT_NE(failed_read.error().to_string().find(
                "ListViewMetadata.elements_len: invalid wire type: LengthDelimited (expected Varint)"),
            std::string::npos);
}

TEST(EncodingMetadataWire, FieldsInOrderDefaultsElided) {
  // The value -1 is sign-extended to 64 bits, so it takes ten bytes after the key; the two zero
  // fields are left out.
  expect_wire(ListViewMetadata{.offset_ptype = -1}, "10 ff ff ff ff ff ff ff ff ff 01");
  expect_wire(ListViewMetadata{.elements_len = 10, .offset_ptype = 6, .size_ptype = 6}, "08 0a 10 06 18 06");
  expect_wire(ListViewMetadata{}, "");
}

TEST(EncodingMetadataDecode, LenientOnValuesStrictOnWireTypes) {
  auto absent = ListViewMetadata::decode(from_hex("10 05"));
  ASSERT_TRUE(absent.ok());
  // Comparing whole messages also checks that size_ptype, absent from the bytes, stayed 0.
  EXPECT_TRUE(*absent == (ListViewMetadata{.elements_len = 0, .offset_ptype = 5}));

  // `20 01` is the undeclared field 4, placed between and after known fields to show that reading
  // resumes after it.
  auto unknown = ListViewMetadata::decode(from_hex("08 02 20 01 10 05 20 01"));
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(*unknown == (ListViewMetadata{.elements_len = 2, .offset_ptype = 5}));

  // A later occurrence overwrites; codes outside 0..10 are the reader's concern.
  auto later = ListViewMetadata::decode(from_hex("10 06 10 63 08 01 08 02"));
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(*later == (ListViewMetadata{.elements_len = 2, .offset_ptype = 99}));

  // Enumerations keep the low 32 bits.
  auto wide = ListViewMetadata::decode(from_hex("10 81 80 80 80 10"));
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->offset_ptype, 1);

  // The last row is the unknown field 4 with a length of 1 and no data. It names no field, because
  // the failure happens while skipping.
  const struct {
    const char* hex;
    const char* error;
  } errors[] = {
      {"0a 00", "ListViewMetadata.elements_len: invalid wire type: LengthDelimited (expected Varint)"},
      {"11 00 00 00 00 00 00 00 00", "ListViewMetadata.offset_ptype: invalid wire type: SixtyFourBit (expected Varint)"},
      {"1d 00 00 00 00", "ListViewMetadata.size_ptype: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"12 00", "ListViewMetadata.offset_ptype: invalid wire type: LengthDelimited (expected Varint)"},
      {"1b", "ListViewMetadata.size_ptype: invalid wire type: StartGroup (expected Varint)"},
      {"08", "ListViewMetadata.elements_len: invalid varint"},
      {"22 01", "buffer underflow"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.hex);
    EXPECT_EQ(decode_error_of<ListViewMetadata>(e.hex), failed(e.error));
  }
}

}  // namespace
}  // namespace tarnel::proto
