#pragma once
// Masked arrays: a child without nulls (slot 0, "child") and a validity
// beside it (slot 1, "validity"; empty when every row is valid, a constant
// false array when none is). Nulls are laid over the child without copying
// it; slices, filters, takes and masks move into the child and the validity,
// and only execution applies the validity to the child's canonical form.

#include <optional>
#include <span>
#include <string>

#include "tarnel/array/array/adapter.hpp"

namespace tarnel {

class Canonical;

// Everything lives in the slots; the record only names itself.
struct MaskedData {
  void fmt_debug(DebugWriter& w) const { w.unit("MaskedData"); }
};

struct Masked {
  using Data = MaskedData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::masked::vtable::Masked";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  // Filter, mask, slice and take parents, in that order; a mask folds into one mask over the child.
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class MaskedArray {
 public:
  static Id id() { return Masked::id(); }
  // Errors: a NonNullable validity, a child with nulls, a validity array of
  // another length than the child. The child's validity is read with `ctx`.
  static TarnelResult<ArrayRef> try_new(ArrayRef child, Validity validity, ExecutionCtx& ctx);
  // The same over a child the caller knows to hold no nulls (a non-null
  // constant, rows picked from a valid child): nothing is executed.
  static TarnelResult<ArrayRef> over_valid_child(ArrayRef child, Validity validity);
  // The construction checks, in order, given whether the child is all valid.
  static TarnelResult<void> validate(uint64_t len, bool child_all_valid, const Validity& validity);

  static std::optional<MaskedArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const ArrayRef& child() const;
  // From slot 1 as stored (no checks).
  Validity validity() const;

  // The rewrites that keep the masked form (or, for a mask, one mask over the child).
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t stop) const;
  TarnelResult<ArrayRef> filter(const Mask& mask) const;
  TarnelResult<ArrayRef> take(const ArrayRef& indices) const;
  // A mask over this array (a boolean array, true = keep): one mask over the
  // child that carries both validities, not optimized.
  TarnelResult<ArrayRef> mask(const ArrayRef& mask) const;

 private:
  explicit MaskedArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// A canonical array in the same form, valid only where it was valid and
// `validity` (never NonNullable, of the array's length) says valid too.
// Values and children are shared, not copied.
TarnelResult<Canonical> canonical_and_validity(Canonical canonical, Validity validity, ExecutionCtx& ctx);

// The same for the canonical forms that need no execution (bool, primitive,
// decimal, views, list views, fixed-size lists, struct); none for any other array.
TarnelResult<std::optional<ArrayRef>> flat_and_validity(const ArrayRef& array, Validity validity);

// The parent-reduce rule of a masked parent over a flat canonical child: the
// wrapper disappears and its nulls join the child's validity.
TarnelResult<std::optional<ArrayRef>> fold_masked_parent(const ArrayRef& child, const ArrayRef& parent, size_t slot);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Masked>::table;
