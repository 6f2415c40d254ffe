#pragma once
// The cascading compressor: brings an array to canonical form, takes
// structural forms apart and, for every value-holding array, chooses one
// scheme of its list by estimated ratio; the chosen scheme compresses its own
// children again through `compress_child`, down to the cascade depth.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarnel/compressor/compressor.hpp"
#include "tarnel/compressor/context.hpp"
#include "tarnel/compressor/scheme.hpp"

namespace tarnel::compressor {

class CascadingCompressor final : public Compressor {
 public:
  // The schemes in evaluation order (an earlier one wins a tie); the root
  // exclusions hold one rule: "tarnel.int.dict" never below root child 1
  // (list offsets).
  explicit CascadingCompressor(std::vector<SchemeRef> schemes);

  const std::vector<SchemeRef>& schemes() const { return schemes_; }
  const std::vector<SchemeExclusion>& root_exclusions() const { return root_exclusions_; }

  // An array of any type and encoding, from a fresh root context.
  TarnelResult<ArrayRef> compress(const ArrayRef& array, ExecutionCtx& exec) const override;
  // `compress(array)`, or none when its root is certainly no output of the
  // named schemes: a value-holding array that is empty, null, constant, or
  // none of whose candidates by the first verdicts is named. Nothing is
  // sampled or compressed to say so.
  TarnelResult<std::optional<ArrayRef>> compress_if_root_may_be(const ArrayRef& array,
                                                                std::span<const std::string_view> schemes,
                                                                ExecutionCtx& exec) const override;
  // Child `child_index` of the output of scheme `parent`, one level below
  // `parent_ctx`; at depth 0 the child comes back unchanged.
  TarnelResult<ArrayRef> compress_child(const ArrayRef& child, const CompressorContext& parent_ctx,
                                        std::string_view parent, uint64_t child_index, ExecutionCtx& exec) const;
  TarnelResult<ArrayRef> compress_canonical(Canonical canonical, CompressorContext ctx, ExecutionCtx& exec) const;
  // One value-holding canonical array: the constant shortcut, or the best scheme.
  TarnelResult<ArrayRef> compress_leaf(Canonical canonical, CompressorContext ctx, ExecutionCtx& exec) const;
  // Every present slot compressed with `compress`, the array rebuilt over them.
  TarnelResult<ArrayRef> compress_slots(const ArrayRef& array, ExecutionCtx& exec) const;

  // The schemes that may encode `array` at the position `ctx`, in list order.
  std::vector<SchemeRef> eligible_schemes(const Canonical& array, const CompressorContext& ctx) const;

 private:
  // What a leaf's compression knows before it measures any sample.
  struct LeafVerdicts;
  TarnelResult<LeafVerdicts> leaf_verdicts(Canonical canonical, CompressorContext& ctx, ExecutionCtx& exec) const;
  // `compress_if_root_may_be` of a value-holding canonical array.
  TarnelResult<std::optional<ArrayRef>> leaf_if_root_may_be(Canonical canonical,
                                                            std::span<const std::string_view> schemes,
                                                            ExecutionCtx& exec) const;
  // The leaf's compression from its first verdicts on.
  TarnelResult<ArrayRef> compress_leaf_from(LeafVerdicts verdicts, CompressorContext ctx, ExecutionCtx& exec) const;

  // What eligibility reads of each scheme, asked once: every leaf of every
  // chunk asks for its eligible schemes, and the scheme tables build their
  // rules afresh on each call.
  struct SchemeRules {
    SchemeId id;
    std::vector<SchemeExclusion> child_exclusions;
    std::vector<SchemeExclusion> ancestor_exclusions;
  };
  // The rules of the first scheme of the list named `name`, if any.
  const SchemeRules* rules_named(std::string_view name) const;

  std::vector<SchemeRef> schemes_;
  std::vector<SchemeRules> rules_;  // in the order of `schemes_`
  std::vector<SchemeExclusion> root_exclusions_;
};

// Each present slot compressed with `compress`, in slot order; absent slots
// stay absent. The first error ends the loop.
TarnelResult<ArraySlots> compress_optional_slots(const ArraySlots& slots, const CascadingCompressor& compressor,
                                                 ExecutionCtx& exec);

// The constant form of an array whose valid rows hold one value: a constant
// array, masked with the array's validity when some rows are null.
TarnelResult<ArrayRef> encode_constant(const ArrayRef& array, ExecutionCtx& exec);

}  // namespace tarnel::compressor
