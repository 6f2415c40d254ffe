#pragma once
// The contract between the cascading compressor and a compression scheme.
//
// A scheme is a static table of operations (`CompressorScheme`) that the
// compressor reaches only through the table. A scheme is written as a traits
// struct and turned into its table by `scheme_table<Traits>()`:
//
//   struct RunEndScheme {
//     static constexpr std::string_view type_name = "RunEndScheme";       // fmt_debug
//     static constexpr SchemeId id{"tarnel.int.runend"};
//     static bool matches(const Canonical& canonical);
//     static constexpr bool needs_distinct_values = false;               // optional, default false
//     static constexpr uint64_t nchildren = 2;                          // optional, default 0
//     static std::vector<SchemeExclusion> child_exclusions();           // optional, default none
//     static std::vector<SchemeExclusion> ancestor_exclusions();        // optional, default none
//     static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext ctx,
//                                                        ExecutionCtx& exec);
//     static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
//                                            CompressorContext ctx, ExecutionCtx& exec);
//   };
//
// A scheme that produces child arrays hands each of them back through
// `compressor.compress_child(child, ctx, id.name, child_index, exec)`.
// How a scheme joins the writer's scheme lists: see tarnel-btrblocks/src/scheme_list.inc.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/compressor/context.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {
class DebugWriter;
}

namespace tarnel::compressor {

class ArrayAndStats;
class CascadingCompressor;

// A scheme's identifier; two schemes are the same when their names are equal.
struct SchemeId {
  std::string_view name;  // static text, such as "tarnel.int.for"

  constexpr bool operator==(const SchemeId& other) const { return name == other.name; }
  // SchemeId { name: "tarnel.int.for" }
  void fmt_debug(DebugWriter& w) const;
};

// Which children of a scheme (or of the root step) a rule covers.
class ChildSelector {
 public:
  enum class Kind : uint8_t { All = 0, One = 1, Many = 2 };

  static ChildSelector all() { return ChildSelector(Kind::All, {}); }
  static ChildSelector one(uint64_t index) { return ChildSelector(Kind::One, {index}); }
  static ChildSelector many(std::initializer_list<uint64_t> indices) { return ChildSelector(Kind::Many, indices); }
  static ChildSelector many(std::vector<uint64_t> indices) { return ChildSelector(Kind::Many, std::move(indices)); }

  Kind kind() const { return kind_; }
  const std::vector<uint64_t>& indices() const { return indices_; }
  bool covers(uint64_t child_index) const;

 private:
  ChildSelector(Kind kind, std::vector<uint64_t> indices) : kind_(kind), indices_(std::move(indices)) {}
  Kind kind_;
  std::vector<uint64_t> indices_;
};

// A scheme barred below some children: of the rule's owner (child
// exclusions), of the named ancestor (ancestor exclusions) or of the root.
struct SchemeExclusion {
  SchemeId scheme;
  ChildSelector children;
};

// Each of the four dictionary schemes with the same selector, in the order
// int, float, string, binary.
std::vector<SchemeExclusion> each_dict_scheme(const ChildSelector& children);

struct SchemeEstimate;

// A scheme's deferred estimate, called once after every immediate verdict is
// in, with the best ratio found so far. Its answer is Skip, AlwaysUse or Ratio.
using DeferredEstimator = std::function<TarnelResult<SchemeEstimate>(
    const CascadingCompressor& compressor, const ArrayAndStats& data, std::optional<double> best_ratio,
    CompressorContext ctx, ExecutionCtx& exec)>;

// What a scheme thinks of one array.
struct SchemeEstimate {
  enum class Kind : uint8_t {
    Skip,       // the scheme does not apply
    AlwaysUse,  // use it without comparing it with others
    Ratio,      // the known ratio of input to output bytes
    Sample,     // measure the ratio by compressing a sample
    Estimator,  // call `estimator` later
  };
  Kind kind = Kind::Skip;
  double ratio = 0.0;
  DeferredEstimator estimator;

  static SchemeEstimate skip() { return {}; }
  static SchemeEstimate always_use() { return {Kind::AlwaysUse, 0.0, {}}; }
  static SchemeEstimate with_ratio(double r) { return {Kind::Ratio, r, {}}; }
  static SchemeEstimate sample() { return {Kind::Sample, 0.0, {}}; }
  static SchemeEstimate deferred(DeferredEstimator f) { return {Kind::Estimator, 0.0, std::move(f)}; }
};

// The table of one scheme, in slot order.
struct CompressorScheme {
  void (*fmt_debug)(DebugWriter& w);
  SchemeId (*id)();
  bool (*matches)(const Canonical& canonical);
  bool (*needs_distinct_values)();
  uint64_t (*nchildren)();
  std::vector<SchemeExclusion> (*child_exclusions)();
  std::vector<SchemeExclusion> (*ancestor_exclusions)();
  TarnelResult<SchemeEstimate> (*estimate_ratio)(const ArrayAndStats& data, CompressorContext ctx,
                                                 ExecutionCtx& exec);
  TarnelResult<ArrayRef> (*compress)(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                     CompressorContext ctx, ExecutionCtx& exec);
};

using SchemeRef = const CompressorScheme*;

// Writes `text` as the whole debug form (the scheme's type name).
void write_scheme_type_name(DebugWriter& w, std::string_view text);

namespace scheme_detail {
template <class S>
void fmt_debug(DebugWriter& w) {
  write_scheme_type_name(w, S::type_name);
}
template <class S>
SchemeId id() {
  return S::id;
}
template <class S>
bool needs_distinct_values() {
  if constexpr (requires { S::needs_distinct_values; }) {
    return S::needs_distinct_values;
  } else {
    return false;
  }
}
template <class S>
uint64_t nchildren() {
  if constexpr (requires { S::nchildren; }) {
    return S::nchildren;
  } else {
    return 0;
  }
}
template <class S>
std::vector<SchemeExclusion> child_exclusions() {
  if constexpr (requires { S::child_exclusions(); }) {
    return S::child_exclusions();
  } else {
    return {};
  }
}
template <class S>
std::vector<SchemeExclusion> ancestor_exclusions() {
  if constexpr (requires { S::ancestor_exclusions(); }) {
    return S::ancestor_exclusions();
  } else {
    return {};
  }
}
}  // namespace scheme_detail

// The table of the traits struct `S` (see the top of this file).
template <class S>
const CompressorScheme& scheme_table() {
  static constexpr CompressorScheme table{
      &scheme_detail::fmt_debug<S>,
      &scheme_detail::id<S>,
      &S::matches,
      &scheme_detail::needs_distinct_values<S>,
      &scheme_detail::nchildren<S>,
      &scheme_detail::child_exclusions<S>,
      &scheme_detail::ancestor_exclusions<S>,
      &S::estimate_ratio,
      &S::compress,
  };
  return table;
}

}  // namespace tarnel::compressor
