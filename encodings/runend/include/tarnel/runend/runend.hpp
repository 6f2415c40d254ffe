#pragma once
// Run-end arrays: a column stored as runs of equal values. Slot 0 ("ends")
// holds, per run, the exclusive end of the run as an unsigned integer; slot 1
// ("values") the run's value. Row i of the array is position offset + i of
// the runs, so a slice moves the offset and keeps the stored ends.
//
// Invariants of every array built through the checked constructor or the
// plug-in's rebuild of a file's node, which read the ends with the caller's
// context:
//   - the ends are a primitive array of u8, u16, u32 or u64 without nulls,
//     readable on the host, and never decrease;
//   - ends and values have the same length (the number of runs);
//   - an array without runs has offset 0 and length 0;
//   - with runs, the first end is at least the offset and the last end at
//     least offset + length (so both fit the ends' type).
// A rebuild from parts (new slots) carries no context and checks only what
// needs no read of the ends: their type, the lengths, the offset and the
// values' type. Arrays the encoding's own kernels derive from valid ones are
// built unchecked; every walk over the ends still refuses broken ones with an
// error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/array/encoding_view.hpp>

namespace tarnel {
class PrimitiveArray;
}  // namespace tarnel

namespace tarnel::runend {

struct RunEndData {
  uint64_t offset = 0;

  // RunEndData { offset: 0 }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct RunEnd {
  using Data = RunEndData;
  static constexpr std::string_view type_name = "tarnel_runend::array::RunEnd";
  static Id id();

  // The invariants above that need no read of the ends, for every rebuild from parts.
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  // The values' validity over the same runs: a validity array becomes a
  // run-end array of booleans, never expanded.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // One search over the ends, one access of the values.
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "ends", "values"; any other slot is a programming error.
  static std::string slot_name(const Data& data, size_t slot);
  // "offset: 3"
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Casts and functions over constants move onto the values; slices keep the
  // runs they touch (runend_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Decoding to the canonical form (runend_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class RunEndArray : public EncodingView<RunEndArray, RunEnd> {
 public:
  using EncodingView::EncodingView;

  // Checked construction, reading the ends with `ctx`; the array's type is the values'.
  static TarnelResult<ArrayRef> try_new(ArrayRef ends, ArrayRef values, uint64_t offset, uint64_t len,
                                        ExecutionCtx& ctx);
  // For parts known to keep the invariants (derived from a valid array).
  static ArrayRef new_unchecked(ArrayRef ends, ArrayRef values, uint64_t offset, uint64_t len);
  // The invariants, reading the ends with `ctx`.
  static TarnelResult<void> validate(const ArrayRef& ends, const ArrayRef& values, uint64_t offset, uint64_t len,
                                     ExecutionCtx& ctx);

  // An absent slot stops ("RunEndArray ends slot", "RunEndArray values slot").
  const ArrayRef& ends() const;
  const ArrayRef& values() const;
  uint64_t offset() const { return data().offset; }
  uint64_t num_runs() const { return ends().len(); }
};

// ---- Run lookup (runend_search.cpp) -----------------------------------------------------
// The run holding stored position `position`: the number of ends at or below
// it, capped at the last run. Ends of any encoding are read in place; an
// array without runs is an error.
TarnelResult<uint64_t> find_physical_index(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx);
// One past the last run needed to cover the positions below `position`.
TarnelResult<uint64_t> find_slice_end_index(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx);
// The same searches over primitive ends, which need no context (rewrites).
TarnelResult<uint64_t> find_physical_index(const PrimitiveArray& ends, uint64_t position);
TarnelResult<uint64_t> find_slice_end_index(const PrimitiveArray& ends, uint64_t position);

}  // namespace tarnel::runend

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::runend::RunEnd>::table;
