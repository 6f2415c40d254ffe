#pragma once
// Filter arrays: the rows of a child where a mask is true, kept lazy.
// `ArrayRef::filter` builds one and hands it to the optimizer: uniform masks,
// filters of filters and filters of structs go away without reading data;
// one that survives is executed by filtering the child's canonical form with
// the per-type kernels. Memory only: no plug-in, never written to a file.

#include <optional>
#include <span>
#include <string>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

class Canonical;

struct FilterData {
  Mask mask;

  void fmt_debug(DebugWriter& w) const;
};

struct Filter {
  using Data = FilterData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::filter::vtable::Filter";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Uniform masks, and a filter over a struct moved into its fields.
  static TarnelResult<std::optional<ArrayRef>> reduce(const Data& data, const ArrayRef& array);
  // A filter of a filter becomes one filter of the innermost child.
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class FilterArray {
 public:
  static Id id() { return Filter::id(); }
  // "FilterArray length mismatch: ..." when the mask is not of the child's length.
  static TarnelResult<ArrayRef> try_new(ArrayRef child, Mask mask);

  static std::optional<FilterArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  const ArrayRef& child() const;
  const Mask& mask() const { return array_.data<Filter>().mask; }

 private:
  explicit FilterArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// An encoding's own filter of `child` by a mask selecting some but not all of
// its rows; none when it has no better form than the lazy filter.
using FilterFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& child, const Mask& mask);

// The rule every encoding runs for a filter parent: none unless `parent` is a
// filter; a mask keeping every row is the child itself, one keeping none the
// empty canonical array; any other mask goes to `filter`.
TarnelResult<std::optional<ArrayRef>> reduce_filter_parent(const ArrayRef& child, const ArrayRef& parent,
                                                           size_t slot, FilterFn filter);

// Two stacked filters as one filter of the inner filter's child: `outer`
// selects among the rows `inner` keeps.
TarnelResult<ArrayRef> filter_of_filter(const ArrayRef& inner, const Mask& inner_mask, const Mask& outer);

// ---- execution by canonical form (filter_execute.cpp) ----------------------------
// The canonical array's rows where `mask` (explicit values, neither none nor
// all of them set) is true, in the same canonical form.
TarnelResult<Canonical> filter_canonical(Canonical canonical, const Mask& mask, ExecutionCtx& ctx);
// A validity array becomes a lazy filter of itself; the other forms carry no rows.
Validity filter_validity(Validity validity, const Mask& mask);

class EncodingTables;

// Adds the filter encoding's plug-in, kernels, rules and aggregate kernels.
void register_filter(const EncodingTables& tables);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Filter>::table;
