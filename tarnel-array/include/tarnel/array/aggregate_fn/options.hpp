#pragma once
// The options records of the built-in aggregate functions (functions without
// options use `EmptyOptions`). Their display text names zone-statistics
// columns and their serialized form is written into files, so both are fixed.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarnel/error/error.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

// min, max, min_max and sum: whether NaN values of float inputs are left out.
struct NumericalAggregateOpts {
  // The statistics' choice; the serialized default (no bytes) is false.
  bool skip_nans = true;

  friend bool operator==(const NumericalAggregateOpts&, const NumericalAggregateOpts&) = default;
  void hash(Hasher& h) const { h.write_u8(skip_nans ? 1 : 0); }
  // Nothing for the ordinary value (true), "skip_nans=false" otherwise.
  void fmt_display(std::string& out) const;
  // NumericalAggregateOpts { skip_nans: true }
  void fmt_debug(DebugWriter& w) const;

  // The protocol-buffer message: field 1 `skip_nans` (varint), written only
  // when true, so false is the empty byte string.
  std::vector<uint8_t> serialize() const;
  // Any non-zero varint is true, the last occurrence wins, other fields are
  // skipped; malformed input is a Protobuf error.
  static TarnelResult<NumericalAggregateOpts> decode(std::span<const uint8_t> bytes);
};

// is_sorted: strictly increasing instead of non-decreasing.
struct IsSortedOptions {
  bool strict = false;

  friend bool operator==(const IsSortedOptions&, const IsSortedOptions&) = default;
  void hash(Hasher& h) const { h.write_u8(strict ? 1 : 0); }
  // "strict=true" or "strict=false"
  void fmt_display(std::string& out) const;
  void fmt_debug(DebugWriter& w) const { w.record("IsSortedOptions").field("strict", strict).finish(); }
};

// bounded_min and bounded_max: the most bytes a string or byte-string bound may have.
template <class Tag>
struct BoundedOptions {
  uint64_t max_bytes = 0;

  friend bool operator==(const BoundedOptions&, const BoundedOptions&) = default;
  void hash(Hasher& h) const { h.write_usize(max_bytes); }
  // The number alone: "16".
  void fmt_display(std::string& out) const { out += std::to_string(max_bytes); }
  void fmt_debug(DebugWriter& w) const { w.record(Tag::name).field("max_bytes", max_bytes).finish(); }
  // Exactly 8 bytes, little-endian.
  std::vector<uint8_t> serialize() const;
  // "{Tag::label} options expected 8 bytes, got {}", "{Tag::label} requires max_bytes > 0".
  static TarnelResult<BoundedOptions> from_bytes(std::span<const uint8_t> bytes);
};

namespace aggregate_fn_detail {
struct BoundedMinTag {
  static constexpr std::string_view name = "BoundedMinOptions";
  static constexpr std::string_view label = "BoundedMin";
};
struct BoundedMaxTag {
  static constexpr std::string_view name = "BoundedMaxOptions";
  static constexpr std::string_view label = "BoundedMax";
};
}  // namespace aggregate_fn_detail

using BoundedMinOptions = BoundedOptions<aggregate_fn_detail::BoundedMinTag>;
using BoundedMaxOptions = BoundedOptions<aggregate_fn_detail::BoundedMaxTag>;

}  // namespace tarnel
