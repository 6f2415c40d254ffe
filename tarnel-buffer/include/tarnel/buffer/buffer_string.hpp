#pragma once
// `BufferString`: UTF-8 text held in a `ByteBuffer`. The bytes are validated
// once, by the constructors, and trusted afterwards.

#include <cstdint>
#include <span>
#include <string_view>

#include <tarnel/error/error.hpp>
#include <tarnel/utils/debug.hpp>

#include "tarnel/buffer/buffer.hpp"

namespace tarnel {

class BufferString {
 public:
  // The empty text; no allocation.
  BufferString() noexcept = default;

  // Validates, then copies into an allocation of exactly the byte count
  // (alignment 1). Nothing is allocated on failure.
  static TarnelResult<BufferString> try_from_slice(std::span<const uint8_t> bytes);
  static TarnelResult<BufferString> try_from_slice(std::string_view text) {
    return try_from_slice(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // Validates and wraps the buffer itself (no copy); it is released on failure.
  static TarnelResult<BufferString> try_from_buffer(ByteBuffer buffer);

  std::string_view as_str() const noexcept {
    if (buffer_.is_empty()) return {};  // never hand out the empty region's placeholder address
    return {reinterpret_cast<const char*>(buffer_.data()), buffer_.len()};
  }
  size_t len() const noexcept { return buffer_.len(); }
  bool is_empty() const noexcept { return buffer_.is_empty(); }
  const ByteBuffer& inner() const noexcept { return buffer_; }
  ByteBuffer into_inner() && noexcept { return std::move(buffer_); }

  friend bool operator==(const BufferString& a, const BufferString& b) noexcept { return a.as_str() == b.as_str(); }
  friend bool operator==(const BufferString& a, std::string_view b) noexcept { return a.as_str() == b; }

  // BufferString { string: "text" }
  void fmt_debug(DebugWriter& w) const {
    w.record("BufferString").field_with("string", [this](DebugWriter& fw) { fw.write_quoted(as_str()); }).finish();
  }

 private:
  explicit BufferString(ByteBuffer buffer) noexcept : buffer_(std::move(buffer)) {}
  ByteBuffer buffer_;
};

}  // namespace tarnel
