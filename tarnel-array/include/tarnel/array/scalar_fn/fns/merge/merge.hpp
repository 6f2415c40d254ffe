#pragma once
// "tarnel.merge": the fields of any number of non-nullable struct arguments
// combined into one struct. A name keeps the position where it first occurs;
// a later occurrence replaces its source (RightMost) or is an error (Error).
// Children are named by position ("0", "1", ...).

#include <span>
#include <string>
#include <vector>

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

enum class DuplicateHandling : uint8_t { RightMost = 0, Error = 1 };

struct MergeOptions {
  DuplicateHandling handling = DuplicateHandling::RightMost;

  friend bool operator==(const MergeOptions&, const MergeOptions&) = default;
  void hash(Hasher& h) const { h.write_u8(static_cast<uint8_t>(handling)); }
  // RightMost or Error
  void fmt_display(std::string& out) const;
  void fmt_debug(DebugWriter& w) const;
};

struct MergeFn {
  using Options = MergeOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::variadic(0); }
  static ChildName child_name(const Options&, size_t index);
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  // Rewritten into a pack of get_item nodes, over arrays and expressions alike.
  static TarnelResult<std::optional<ReduceNodeRef>> reduce(const Options& o, const ReduceNode& node,
                                                           const ReduceCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options& o) { return o.handling == DuplicateHandling::Error; }
  // Always the literal true, as for pack.
  static TarnelResult<std::optional<Expression>> validity(const Options& o, const Expression& expr);
  // One byte: 1 for Error, 0 for RightMost.
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& o) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{static_cast<uint8_t>(o.handling)});
  }
  // Exactly one byte 0 or 1, else "invalid metadata for Merge expression".
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

Expression merge(std::vector<Expression> children, DuplicateHandling handling = DuplicateHandling::RightMost);

}  // namespace tarnel
