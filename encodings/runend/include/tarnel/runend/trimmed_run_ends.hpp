#pragma once
// The walk over a run-end array's ends that every decoder and the take and
// filter kernels use: for each run in order, min(end - offset, length), the
// exclusive row at which the run stops inside the array's window. Run k then
// covers rows [t(k-1), t(k)).
//
// Ends read from a file may break the invariants of a checked array (a
// kernel may also hand in derived parts); the walk refuses them with an
// error instead of producing a wrong or short result: an offset or length
// beyond the ends' type, an end below the offset, and a trimmed end below
// the one before it.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include <tarnel/array/dtype/ptype.hpp>
#include <tarnel/error/error.hpp>

namespace tarnel::runend {

template <class E>
class TrimmedRunEnds {
 public:
  // The walk over `ends` for the window [offset, offset + length).
  static TarnelResult<TrimmedRunEnds> make(std::span<const E> ends, uint64_t offset, uint64_t length) {
    if (offset > std::numeric_limits<E>::max()) {
      return TarnelError::other(fmt::format("offset {} cannot be converted to {}", offset, ptype_of<E>));
    }
    if (length > std::numeric_limits<E>::max()) {
      return TarnelError::other(fmt::format("length {} cannot be converted to {}", length, ptype_of<E>));
    }
    return TrimmedRunEnds(ends, static_cast<E>(offset), static_cast<E>(length));
  }

  // The next run's trimmed end; none when the ends are exhausted or broken
  // (then `status` holds the error).
  std::optional<uint64_t> next() {
    if (pos_ == ends_.size() || failed_) return std::nullopt;
    const E end = ends_[pos_];
    if (end < offset_) {
      failed_ = true;
      error_ = fmt::format("run end {} must be >= offset {}", end, offset_);
      return std::nullopt;
    }
    const E relative = static_cast<E>(end - offset_);
    const uint64_t trimmed = relative < length_ ? relative : length_;
    if (trimmed < previous_) {
      failed_ = true;
      error_ = fmt::format("Runend ends must be monotonic, got {} after {}", trimmed, previous_);
      return std::nullopt;
    }
    ++pos_;
    previous_ = trimmed;
    return trimmed;
  }

  // The run of the last yielded end.
  size_t run() const { return pos_ - 1; }
  size_t num_runs() const { return ends_.size(); }

  // After the walk: the refusal, or an error when the runs stopped short of the length.
  TarnelResult<void> status() const {
    if (failed_) return TarnelError::other(error_);
    if (previous_ != length_) {
      return TarnelError::other(fmt::format("run ends cover {} of {} rows", previous_, static_cast<uint64_t>(length_)));
    }
    return ok();
  }

 private:
  TrimmedRunEnds(std::span<const E> ends, E offset, E length) : ends_(ends), offset_(offset), length_(length) {}

  std::span<const E> ends_;
  E offset_;
  E length_;
  size_t pos_ = 0;
  uint64_t previous_ = 0;
  bool failed_ = false;
  std::string error_;
};

template <class E>
TarnelResult<TrimmedRunEnds<E>> trimmed_run_ends(std::span<const E> ends, uint64_t offset, uint64_t length) {
  return TrimmedRunEnds<E>::make(ends, offset, length);
}

}  // namespace tarnel::runend
