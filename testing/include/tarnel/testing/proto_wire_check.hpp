#pragma once
// Checks shared by the tests of protocol buffer messages (the codec's and
// the encodings' metadata).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tarnel/testing/proto_hex.hpp"
#include "tarnel/proto/encode.hpp"

namespace tarnel::proto::testing {

// The message encodes to exactly `hex`, measures that many bytes, and the
// bytes decode back to an equal message.
template <class M>
void expect_wire(const M& message, std::string_view hex) {
  const std::vector<uint8_t> bytes = encode_to_vec(message);
  EXPECT_EQ(to_hex(bytes), to_hex(from_hex(hex)));
  EXPECT_EQ(message.encoded_len(), bytes.size());
  auto decoded = M::decode(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.decode_error().to_string();
  EXPECT_TRUE(*decoded == message) << hex;
}

// The text of the decode error of `hex`, or "ok".
template <class M>
std::string decode_error_of(std::string_view hex) {
  auto decoded = M::decode(from_hex(hex));
  return decoded.ok() ? "ok" : decoded.decode_error().to_string();
}

inline std::string failed(std::string_view detail) {
  return "failed to decode Protobuf message: " + std::string(detail);
}

}  // namespace tarnel::proto::testing
