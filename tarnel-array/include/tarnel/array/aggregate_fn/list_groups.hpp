#pragma once
// The groups of a grouped aggregation: the lists of a list-view or a
// fixed-size-list array, and where each list lies in the shared elements.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

class ExecutionCtx;

class ListGroups {
 public:
  // A list-view or fixed-size-list array; none for any other.
  static std::optional<ListGroups> from_array(ArrayRef array);

  const ArrayRef& array() const { return array_; }
  // The number of lists.
  uint64_t len() const { return array_.len(); }
  bool is_fixed_size() const { return fixed_size_; }
  // The values of all lists.
  const ArrayRef& elements() const;
  // The same lists (offsets and sizes, or list size, and validity) over new
  // elements of the same type and length.
  TarnelResult<ListGroups> with_elements(ArrayRef elements) const;
  // One position per list, false for a null list.
  TarnelResult<Mask> validity_mask(ExecutionCtx& ctx) const;

 private:
  ListGroups(ArrayRef array, bool fixed_size) : array_(std::move(array)), fixed_size_(fixed_size) {}
  ArrayRef array_;
  bool fixed_size_;
};

// (start, length) of every list within the elements.
class GroupRanges {
 public:
  // List views: their offsets and sizes read as u64; fixed-size lists: the count and size.
  static TarnelResult<GroupRanges> from_groups(const ListGroups& groups, ExecutionCtx& ctx);
  static GroupRanges fixed(uint64_t count, uint64_t size) { return GroupRanges(count, size, {}); }
  static GroupRanges explicit_ranges(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    const uint64_t n = ranges.size();
    return GroupRanges(n, 0, std::move(ranges));
  }

  // One (offset, size) pair per position of the shorter sequence; a negative
  // value fails ("Offset value is not usize", then "Size value is not usize"),
  // the first met in pair order deciding.
  template <class T>
  static TarnelResult<std::vector<std::pair<uint64_t, uint64_t>>> collect_pairs(std::span<const T> offsets,
                                                                              std::span<const T> sizes) {
    const size_t n = std::min(offsets.size(), sizes.size());
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    pairs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      // A list view read from outside may hold a negative value: an error, pair after pair.
      if constexpr (std::is_signed_v<T>) {
        if (offsets[i] < 0) return TarnelError::invalid_argument("Offset value is not usize");
        if (sizes[i] < 0) return TarnelError::invalid_argument("Size value is not usize");
      }
      pairs.emplace_back(static_cast<uint64_t>(offsets[i]), static_cast<uint64_t>(sizes[i]));
    }
    return pairs;
  }

  uint64_t len() const { return count_; }
  // Group i's (start, length); i past the last group stops ("range index out of bounds").
  std::pair<uint64_t, uint64_t> range(uint64_t i) const;

 private:
  GroupRanges(uint64_t count, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>> ranges)
      : count_(count), size_(size), ranges_(std::move(ranges)) {}
  uint64_t count_;
  uint64_t size_;  // fixed-size groups only
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

}  // namespace tarnel
