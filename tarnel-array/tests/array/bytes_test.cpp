// Numbers read from the start of serialized metadata.
#include <gtest/gtest.h>

#include <vector>

#include "tarnel/array/array/bytes.hpp"

namespace tarnel {
namespace {

// Checks that u32_from_bytes takes the lowest byte first and accepts exactly four bytes: 78 56 34
// 12 reads as 0x12345678.
TEST(U32FromBytes, ExactlyFourLittleEndianBytes) {
  const std::pair<std::vector<uint8_t>, uint32_t> good[] = {
      {{0x01, 0x00, 0x00, 0x00}, 1u},
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678u},
      {{0xff, 0xff, 0xff, 0xff}, 0xffffffffu},
  };
  for (const auto& [bytes, value] : good) {
    TarnelResult<uint32_t> read = u32_from_bytes(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, value);
  }
  // Five bytes fail although the first four would read as 1, so trailing bytes are not ignored.
  const std::vector<uint8_t> bad[] = {{}, {0x01, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x00, 0x00}};
  for (const std::vector<uint8_t>& bytes : bad) {
    TarnelResult<uint32_t> read = u32_from_bytes(bytes);
    ASSERT_FALSE(read.ok()) << bytes.size();
    EXPECT_EQ(read.error().to_string(), "Other error: Failed to convert bytes into u32");
  }
}

}  // namespace
}  // namespace tarnel
