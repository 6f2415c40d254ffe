// The dictionary encoding: construction, validation, access and the answers
// of its table of operations that read values.
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar/scalar_position.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// A missing child ends in a stop with the given report, not in an error the caller can handle. The
// reference returned points into the slots and lives no longer than they do.
const ArrayRef& slot_or_stop(std::span<const ArrayRef> slots, size_t index, std::string_view report) {
  TN_ASSERT(index < slots.size(), "index out of bounds");
  if (!slots[index]) tarnel_expect_failed(report);
  return slots[index];
}

const ArrayRef& codes_slot(std::span<const ArrayRef> slots) { return slot_or_stop(slots, 0, "DictSlots codes slot"); }
const ArrayRef& values_slot(std::span<const ArrayRef> slots) {
  return slot_or_stop(slots, 1, "DictSlots values slot");
}

}  // namespace

void DictData::fmt_debug(DebugWriter& w) const {
  w.record("DictData").field("all_values_referenced", all_values_referenced).finish();
}

Id Dict::id() {
  static constinit IdCell cell{"tarnel.dict"};
  return Id::intern_static(cell);
}

// Slot 0 holds the codes and slot 1 the values. The codes themselves are not read here, so a code
// beyond the values passes, and the methods that follow a code have to expect one.
TarnelResult<void> Dict::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  const ArrayRef& codes = codes_slot(slots);
  const ArrayRef& values = values_slot(slots);
  if (codes.len() != len) return TarnelError::other("DictArray codes length mismatch");
  if (DictArray::dtype_for(codes.dtype(), values.dtype()) != dtype) {
    return TarnelError::other("DictArray dtype does not match codes/values dtype");
  }
  // Codes that cannot be null must each address a value; with no values none
  // can. (Nullable codes may all be null, which needs no value.)
  if (len > 0 && values.len() == 0 && !codes.dtype().is_nullable()) {
    return TarnelError::other(fmt::format("DictArray has {} non-nullable codes but no values", len));
  }
  return ok();
}

std::string Dict::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"codes", "values"};
  return fixed_slot_name(kNames, slot);
}

void Dict::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("all_values_referenced: {}", data.all_values_referenced);
}

// Follows one code to its value. A null code answers at once with a null of the array's dtype,
// without looking at the values.
TarnelResult<Scalar> Dict::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const DictArray dict = *DictArray::from_array(array);
  TN_ASSIGN_OR_RETURN(Scalar code, dict.codes().scalar_at(index, ctx));
  if (code.is_null()) return Scalar::null(array.dtype());
  const std::optional<PrimitiveScalar> primitive = code.as_primitive_opt();
  if (!primitive) tarnel_expect_failed("Failed to convert scalar to primitive");
  // A code from a file may point anywhere, below zero too: the values' own
  // bounds check answers.
  const std::optional<uint64_t> position = scalar_position(*primitive);
  // A code with no unsigned position, such as -1, has no index to report, so the largest one
  // stands in for it.
  if (!position) return TarnelError::out_of_bounds(UINT64_MAX, 0, dict.values().len());
  TN_ASSIGN_OR_RETURN(Scalar value, dict.values().scalar_at(*position, ctx));
  // The values may be non-nullable while the array is nullable through its codes, so the scalar is
  // cast to the array's dtype. Only nullability can differ, hence a failed cast stops.
  TarnelResult<Scalar> cast = value.cast(array.dtype());
  if (!cast.ok()) tarnel_expect_err_failed("Array dtype will only differ by nullability", std::move(cast).take_error());
  return std::move(cast).value();
}

// A row is valid only when its code is valid and the value it names is too. The cases that the two
// kinds settle are answered first; the take at the end is left for values with some nulls.
TarnelResult<Validity> Dict::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  const DictArray dict = *DictArray::from_array(array);
  TN_ASSIGN_OR_RETURN(Validity codes, dict.codes().validity());
  TN_ASSIGN_OR_RETURN(Validity values, dict.values().validity());
  auto valid = [](const Validity& v) {
    return v.kind() == Validity::Kind::NonNullable || v.kind() == Validity::Kind::AllValid;
  };
  if (valid(codes) && valid(values)) return Validity::all_valid();
  if (codes.kind() == Validity::Kind::AllInvalid || values.kind() == Validity::Kind::AllInvalid) {
    return Validity::all_invalid();
  }
  // With no null among the values, a row is null just where its code is, and the codes' validity
  // already has one entry per row.
  if (valid(values)) return codes;
  // Row r is the validity of the value at codes[r]; a null code reads as
  // invalid. Computed now: a bad code is an error here rather than later.
  return values.take(dict.codes());
}

// ---- DictArray -------------------------------------------------------------------------

DType DictArray::dtype_for(const DType& codes, const DType& values) {
  // A null can come from either child, so one nullable child makes the array nullable. Everything
  // else in the dtype is the values'.
  const bool nullable = codes.is_nullable() || values.is_nullable();
  return values.with_nullability(nullable ? Nullability::Nullable : Nullability::NonNullable);
}

// Nothing is checked, so the caller answers for integer codes. The flag starts as false, which
// claims nothing about unused values.
ArrayRef DictArray::new_unchecked(ArrayRef codes, ArrayRef values) {
  DType dtype = dtype_for(codes.dtype(), values.dtype());
  // The dtype and length are read before the children are moved into the slots.
  const uint64_t len = codes.len();
  return tarnel::into_array(ArrayParts<Dict>{DictData{false}, std::move(dtype), len,
                                     ArraySlots{std::move(codes), std::move(values)}, std::nullopt});
}

TarnelResult<ArrayRef> DictArray::try_new(ArrayRef codes, ArrayRef values) {
  DType dtype = dtype_for(codes.dtype(), values.dtype());
  // This test has to be made here: validate compares dtypes through dtype_for, which takes only
  // the nullability from the codes.
  if (!codes.dtype().is_int()) return TarnelError::mismatched_types("int", codes.dtype().to_string());
  const uint64_t len = codes.len();
  return try_from_parts(ArrayParts<Dict>{DictData{false}, std::move(dtype), len,
                                         ArraySlots{std::move(codes), std::move(values)}, std::nullopt});
}

// The flag is the caller's claim and is not tested. A wrong true lets the min/max kernel count
// values that no row uses, while a false costs only a walk over the codes.
ArrayRef DictArray::new_with_all_values_referenced(const ArrayRef& dict, bool flag) {
  return tarnel::into_array(ArrayParts<Dict>{DictData{flag}, dict.dtype(), dict.len(), dict.slots(), std::nullopt});
}

std::optional<DictArray> DictArray::from_array(ArrayRef array) {
  if (!array.is<Dict>()) return std::nullopt;
  return DictArray(std::move(array));
}

const ArrayRef& DictArray::codes() const { return codes_slot(array_.slots().span()); }
const ArrayRef& DictArray::values() const { return values_slot(array_.slots().span()); }

DictArray::Parts DictArray::into_parts(ArrayRef dict) {
  // These two calls are made for their stop on an empty slot; the results are not needed.
  codes_slot(dict.slots().span());
  values_slot(dict.slots().span());
  DType dtype = dict.dtype();
  // Other holders of a shared array still need its children, so they are copied out of the slots.
  // Only a sole owner has them moved out.
  if (!dict.is_unique()) return Parts{std::move(dtype), dict.slots()[0], dict.slots()[1]};
  auto [rest, values] = std::move(dict).take_slot_unchecked(1);
  auto [empty, codes] = std::move(rest).take_slot_unchecked(0);
  return Parts{std::move(dtype), std::move(codes), std::move(values)};
}

// Gives one bit per value, set when some valid code names it: codes 2, 0, null, 2 over four values
// set bits 0 and 2.
TarnelResult<BitBuffer> DictArray::referenced_values_mask(ExecutionCtx& ctx) const {
  const ArrayRef& c = codes();
  const uint64_t nvalues = values().len();
  TN_ASSIGN_OR_RETURN(Validity validity, c.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(c.len(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(c, ctx));
  if (!ptype_is_int(primitive.ptype())) tarnel_stop(fmt::format("Unsupported ptype {}", primitive.ptype()));
  // The values' count is a claim of the file (a constant child holds any
  // number of values), so the mask of them is allocated fallibly.
  TN_ASSIGN_OR_RETURN(BitBufferMut referenced, BitBufferMut::try_full(false, nvalues));
  TN_TRY(match_each_integer_ptype(primitive.ptype(), [&]<class I>() -> TarnelResult<void> {
    const std::span<const I> codes = primitive.as_slice<I>();
    auto mark = [&](uint64_t p) -> TarnelResult<void> {
      // Signed codes widen with their sign, so -1 becomes 2^64 - 1 and fails the bounds test
      // below.
      const uint64_t k = std::is_signed_v<I> ? static_cast<uint64_t>(static_cast<int64_t>(codes[p]))
                                             : static_cast<uint64_t>(codes[p]);
      if (k >= nvalues) return TarnelError::out_of_bounds(k, 0, nvalues);
      referenced.set(k);
      return ok();
    };
    if (valid.all_false()) return ok();
    // Only valid rows are marked. The number stored under a null code means nothing, and testing
    // it could turn a good array into an error.
    if (const MaskValues* partial = valid.values()) {
      for (const uint64_t p : partial->bit_buffer().set_indices()) TN_TRY(mark(p));
      return ok();
    }
    for (uint64_t p = 0; p < codes.size(); ++p) TN_TRY(mark(p));
    return ok();
  }));
  return std::move(referenced).freeze();
}

// Carries over from the values' statistics what still holds for the result of reading them through
// the codes.
TarnelResult<void> DictArray::derive_stats(const ArrayRef& values, const ArrayRef& result, const ArrayRef& codes) {
  TN_ASSIGN_OR_RETURN(Validity code_validity, codes.validity());
  StatsSet derived;
  const bool no_null_codes =
      code_validity.kind() == Validity::Kind::NonNullable || code_validity.kind() == Validity::Kind::AllValid;
  const StatsSetRef from = values.statistics();
  // One null code breaks constancy even when all values are equal: values 7, 7 read through 0,
  // null, 1 give 7, null, 7.
  if (no_null_codes) {
    if (std::optional<StatValue> constant = from.get(Stat::IsConstant); constant && constant->is_exact()) {
      if (std::optional<BoolScalar> b = constant->value.as_bool_opt(); b && b->value() == std::optional<bool>(true)) {
        derived.set(Stat::IsConstant, StatValue{Scalar::from_bool(true), Precision::Exact});
      }
    }
  }
  for (const Stat stat : {Stat::Min, Stat::Max}) {
    std::optional<StatValue> bound = from.get(stat);
    // The codes may skip the extreme value, so a bound stays true but is no longer exact. Values
    // 1, 5, 9 read through codes 1, 1 have minimum 5, and 1 is still a lower bound.
    if (bound && bound->value.is_valid()) derived.set(stat, StatValue{std::move(bound->value), Precision::Inexact});
  }
  // Bounds narrow what the result may already know; they never loosen it.
  StatsSet merged = result.statistics().to_owned();
  TN_TRY(merged.refine_with(result.dtype(), derived, values.dtype()));
  result.statistics().replace(std::move(merged));
  return ok();
}

// No value is copied at this point: the indices become the codes of a dictionary over the array,
// which is then optimized. Indices that are not integers come back as an error from try_new.
TarnelResult<ArrayRef> take(const ArrayRef& array, const ArrayRef& indices) {
  TN_ASSIGN_OR_RETURN(ArrayRef dict, DictArray::try_new(indices, array));
  return dict.optimized();
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Dict>;

}  // namespace tarnel
