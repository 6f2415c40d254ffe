#pragma once
// Where an array sits in the cascade: the chain of scheme children above it,
// how many more levels may be entered, and two flags schemes read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/error/result.hpp"

namespace tarnel::compressor {

// Every root context may enter this many child levels.
inline constexpr uint64_t DEFAULT_CASCADE_DEPTH = 3;
// The parent name of the children the descent itself takes apart (list
// offsets and sizes).
inline constexpr std::string_view kRootStepName = "tarnel.compressor.root";

struct CascadeStep {
  // The scheme identifier (a static text) whose output child the next array is.
  std::string_view parent;
  uint64_t child_index = 0;

  bool operator==(const CascadeStep&) const = default;
};

struct CompressorContext {
  std::vector<CascadeStep> path;  // root end first
  uint64_t remaining_depth = DEFAULT_CASCADE_DEPTH;
  bool is_sample = false;
  bool wants_distinct_values = false;
  // Set while a measurement in a sample context may become the working
  // context's result (the array measured is the whole array): it is marked
  // once the measurement skips a road the working context would have taken,
  // and a marked measurement is compressed again instead.
  bool* departed = nullptr;

  static CompressorContext root() { return {}; }

  // Where a sample context skips a road: `would_take()`, a TarnelResult<bool>,
  // says whether the working context takes it, and is asked only while a
  // measurement records its departures and has none yet.
  template <class WouldTake>
  TarnelResult<void> note_skipped_road(WouldTake&& would_take) const {
    if (!is_sample || departed == nullptr || *departed) return {};
    TarnelResult<bool> taken = std::forward<WouldTake>(would_take)();
    if (!taken.ok()) return std::move(taken).take_error();
    if (*taken) *departed = true;
    return {};
  }

  // One level down through child `child_index` of `parent`; at depth 0 the
  // program stops ("cannot descend: cascade depth exhausted").
  CompressorContext descend(std::string_view parent, uint64_t child_index) const;

  // "root" for an empty path, else the steps joined by " > ", each as
  // root[i] or <parent>[i].
  std::string fmt_display_path() const;
};

}  // namespace tarnel::compressor
