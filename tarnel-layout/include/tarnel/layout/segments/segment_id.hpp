#pragma once
// `SegmentId`: the index of a segment in a file's segment table. A layout node
// lists the segments it owns by these indices.

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

#include <tarnel/utils/debug.hpp>

namespace tarnel {

class SegmentId {
 public:
  constexpr SegmentId() noexcept = default;
  constexpr explicit SegmentId(uint32_t value) noexcept : value_(value) {}

  constexpr uint32_t value() const noexcept { return value_; }

  friend constexpr auto operator<=>(SegmentId, SegmentId) noexcept = default;

  // "SegmentId(N)"
  std::string to_string() const { return fmt::format("SegmentId({})", value_); }
  void fmt_debug(DebugWriter& w) const { w.tuple("SegmentId").field(value_).finish(); }

 private:
  uint32_t value_ = 0;
};

}  // namespace tarnel

template <>
struct std::hash<tarnel::SegmentId> {
  std::size_t operator()(tarnel::SegmentId id) const noexcept { return std::hash<uint32_t>{}(id.value()); }
};

template <>
struct fmt::formatter<tarnel::SegmentId> : fmt::formatter<std::string> {
  auto format(tarnel::SegmentId id, format_context& ctx) const {
    return fmt::formatter<std::string>::format(id.to_string(), ctx);
  }
};
