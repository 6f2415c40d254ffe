#pragma once
// Top-level encoding of a message: the buffer is sized once with
// `encoded_len`, then `encode_raw` fills exactly that many bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "tarnel/error/error.hpp"
#include "tarnel/proto/writer.hpp"

namespace tarnel::proto {

template <class M>
void encode_exact(const M& message, std::span<uint8_t> out) {
  Writer writer(out);
  message.encode_raw(writer);
  TN_ASSERT(writer.remaining() == 0, "encode_raw writes exactly encoded_len bytes");
}

// Appends the message to any growable buffer of bytes or chars (std::vector, std::string, ...).
template <class M, class Buffer>
requires requires(Buffer& b, size_t n) {
  b.resize(n);
  { b.size() } -> std::convertible_to<size_t>;
  b.data();
} &&(sizeof(*std::declval<Buffer&>().data()) == 1) void encode_append(const M& message, Buffer& out) {
  const size_t len = message.encoded_len();
  const size_t at = out.size();
  out.resize(at + len);
  encode_exact(message, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + at, len));
}

template <class M>
std::vector<uint8_t> encode_to_vec(const M& message) {
  std::vector<uint8_t> out;
  encode_append(message, out);
  return out;
}

// Encodes into a fixed region; fails when the region is too small, and then
// writes nothing. Returns the number of bytes written.
template <class M>
TarnelResult<size_t> encode_to_span(const M& message, std::span<uint8_t> out) {
  const size_t len = message.encoded_len();
  if (len > out.size()) return TarnelError::from_protobuf_encode(len, out.size());
  encode_exact(message, out.first(len));
  return len;
}

}  // namespace tarnel::proto
