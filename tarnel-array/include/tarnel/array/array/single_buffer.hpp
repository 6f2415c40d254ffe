#pragma once
// The index operations of an encoding that holds exactly one buffer: index 0
// is that buffer; any other index is a programming error that stops the
// program with "<ArrayName> buffer index <i> out of bounds".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel {

inline BufferHandle single_buffer_at(std::string_view array_name, const BufferHandle& buffer, size_t index) {
  if (index != 0) tarnel_stop(fmt::format("{} buffer index {} out of bounds", array_name, index));
  return buffer;
}

// The buffer's name at index 0, none at any other.
inline std::optional<std::string> single_buffer_name(std::string_view name, size_t index) {
  if (index != 0) return std::nullopt;
  return std::string(name);
}

}  // namespace tarnel
