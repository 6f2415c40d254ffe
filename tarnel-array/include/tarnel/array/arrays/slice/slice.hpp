#pragma once
// Slice arrays: the rows [start, end) of a child, kept lazy. `ArrayRef::slice`
// builds one and hands it straight to the optimizer, which usually folds it
// into the child; one that survives is resolved by slicing the child's
// canonical form. Memory only: no plug-in, never written to a file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarnel/array/array/adapter.hpp"

namespace tarnel {

struct SliceData {
  uint64_t start = 0;
  uint64_t end = 0;

  uint64_t len() const { return end > start ? end - start : 0; }
  void fmt_debug(DebugWriter& w) const;
};

struct Slice {
  using Data = SliceData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::slice::vtable::Slice";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // A slice of a slice becomes one slice of the innermost child.
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class SliceArray {
 public:
  static Id id() { return Slice::id(); }
  // An end past the child's length is a programming error (a stop).
  static ArrayRef make(ArrayRef child, uint64_t start, uint64_t end);
  static ArrayRef new_unchecked(ArrayRef child, uint64_t start, uint64_t end);

  static std::optional<SliceArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  const ArrayRef& child() const;
  uint64_t start() const { return array_.data<Slice>().start; }
  uint64_t end() const { return array_.data<Slice>().end; }

 private:
  explicit SliceArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// An encoding's own slice of `child` to [start, end), for a proper non-empty
// sub-range; none when it has no better form than the lazy slice.
using SliceFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& child, uint64_t start, uint64_t end);

// The rule every encoding runs for a slice parent: none unless `parent` is a
// slice; the full range is the child itself, an empty one the empty canonical
// array; any other range goes to `slice`.
TarnelResult<std::optional<ArrayRef>> reduce_slice_parent(const ArrayRef& child, const ArrayRef& parent, size_t slot,
                                                          SliceFn slice);

// The validity of rows [start, end): a validity array is sliced, the other forms carry no rows.
TarnelResult<Validity> slice_validity(const Validity& validity, uint64_t start, uint64_t end);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Slice>::table;
