#include "tarnel/buffer/buffer_string.hpp"

#include <vector>

#include "tarnel/utils/utf8.hpp"

namespace tarnel {

TarnelResult<BufferString> BufferString::try_from_slice(std::span<const uint8_t> bytes) {
  if (std::optional<Utf8Error> error = validate_utf8(bytes)) return invalid_utf8_error(*error);
  // A plain allocation of exactly the text: strings are many and small.
  return BufferString(ByteBuffer::from_vec(std::vector<uint8_t>(bytes.begin(), bytes.end())));
}

TarnelResult<BufferString> BufferString::try_from_buffer(ByteBuffer buffer) {
  if (std::optional<Utf8Error> error = validate_utf8(buffer.as_slice())) return invalid_utf8_error(*error);
  return BufferString(std::move(buffer));
}

}  // namespace tarnel
