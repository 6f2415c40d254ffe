#pragma once
// Sequence arrays: an integer column whose row i holds base + i * multiplier,
// stored as those two numbers alone (no buffers, no children). Row numbers of
// a scan and arithmetic runs found by the compressor are held this way;
// filters, equality, membership, casts, slices, extremes and sortedness are
// answered from the two numbers.
//
// Invariants of every array built through the checked constructors: an
// integer primitive type, at least one row, base and multiplier held in that
// type, and a last value base + (len - 1) * multiplier that the type can
// represent, so no row's value overflows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/array/encoding_view.hpp>
#include <tarnel/array/scalar/pvalue.hpp>

namespace tarnel::sequence {

struct SequenceData {
  PValue base;
  PValue multiplier;

  // SequenceData { base: I64(0), multiplier: I64(1) }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct Sequence {
  using Data = SequenceData;
  static constexpr std::string_view type_name = "tarnel_sequence::array::Sequence";
  static Id id();

  // The invariants above, for a rebuild (no slots allowed).
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  // NonNullable or AllValid by the type: a sequence holds no nulls.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // A sequence has no slots: asking for a name is a programming error.
  static std::string slot_name(const Data& data, size_t slot);
  // "base: 10i64, multiplier: 3i64"
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Slices, casts and membership tests rewritten from the two numbers (sequence_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Materialisation into a primitive array (sequence_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class SequenceArray : public EncodingView<SequenceArray, Sequence> {
 public:
  using EncodingView::EncodingView;
  using EncodingView::into_array;

  // Checked constructors; the new array holds IsSorted and IsStrictSorted.
  static TarnelResult<ArrayRef> try_new(PValue base, PValue multiplier, PType ptype, Nullability nullability,
                                        uint64_t len);
  template <NativeInt T>
  static TarnelResult<ArrayRef> try_new_typed(T base, T multiplier, Nullability nullability, uint64_t len) {
    return try_new(PValue(base), PValue(multiplier), ptype_of<T>, nullability, len);
  }
  // For parts known to satisfy the invariants (a slice of a valid sequence);
  // values that do not convert to `ptype` stop.
  static ArrayRef new_unchecked(PValue base, PValue multiplier, PType ptype, Nullability nullability, uint64_t len);

  // Checks of a rebuild: primitive integer type, at least one row, a last value that fits.
  static TarnelResult<void> validate_parts(PValue base, PValue multiplier, const DType& dtype, uint64_t len);
  // base + (len - 1) * multiplier in `ptype`, overflow-checked.
  static TarnelResult<PValue> last_value(PValue base, PValue multiplier, PType ptype, uint64_t len);
  // Validated and converted to the type.
  static TarnelResult<SequenceData> try_new_data(PValue base, PValue multiplier, PType ptype, Nullability nullability,
                                                 uint64_t len);
  static TarnelResult<SequenceData> normalize(PValue base, PValue multiplier, PType ptype);

  // The value of row `index` (below the length).
  static PValue value_at(const SequenceData& data, uint64_t index);
  // IsSorted and IsStrictSorted, from the multiplier alone.
  static StatsSet initial_stats(PValue multiplier);

  // Wraps valid parts; no checks, an empty statistics set.
  static ArrayRef into_array(SequenceData data, DType dtype, uint64_t len);

  PValue base() const { return data().base; }
  PValue multiplier() const { return data().multiplier; }
  PType ptype() const { return data().base.ptype(); }
};

}  // namespace tarnel::sequence

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::sequence::Sequence>::table;
