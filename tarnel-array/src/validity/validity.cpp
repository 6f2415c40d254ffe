/*
 * Tracks which rows of an array are valid: a kind and, for Kind::Array, a boolean array where true
 * marks a valid row. The other three kinds store no length, so methods that need one take it as an
 * argument. Methods settle those kinds first and touch array_ only afterwards. Work on the array
 * is either left lazy, as in and_, filter and take without a context, or run at once through an
 * ExecutionCtx, as in to_logical and patch.
 */
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/display/array_display.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/validity/validity.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

// ---- Slots ---------------------------------------------------------------------------

ArrayRef Validity::to_slot(uint64_t len) const {
  switch (kind_) {
    case Kind::NonNullable:
    case Kind::AllValid:
      // NonNullable and AllValid share the empty slot, which is why from_slot has to be told the
      // nullability.
      return ArrayRef();
    case Kind::AllInvalid:
      // AllInvalid cannot be an empty slot, as that would read back as valid rows; the constant
      // false array keeps it distinct.
      return ConstantArray::new_bool(false, len);
    case Kind::Array:
      return array_;
  }
  return ArrayRef();
}

Validity Validity::from_slot(const ArrayRef& slot, Nullability nullability) {
  if (!slot) return from_nullability(nullability);
  // Recognising a constant undoes what to_slot did for AllInvalid and lets later calls take the
  // paths that read no bits. A null or non-boolean constant is kept as an array.
  if (std::optional<Scalar> constant = as_constant(slot)) {
    if (constant->dtype().is_boolean() && constant->is_valid()) {
      return constant->as_bool().value().value() ? all_valid() : all_invalid();
    }
  }
  return from_array(slot);
}

// ---- Bits and masks ---------------------------------------------------------------------

TarnelResult<Mask> Validity::to_logical(uint64_t len, ExecutionCtx& ctx) const {
  switch (kind_) {
    case Kind::NonNullable:
    case Kind::AllValid:
      return Mask::new_true(len);
    case Kind::AllInvalid:
      return Mask::new_false(len);
    case Kind::Array:
      break;
  }
  if (array_.len() != len) {
    // A length mismatch stops here instead of returning an error, so callers must pass the length
    // of the array this validity belongs to.
    tarnel_stop(fmt::format("Validity::Array length must equal to_logical's argument: {}, {}.", array_.len(), len));
  }
  return execute_mask(array_, ctx);
}

// Picks the simplest kind by counting set bits: of 8 bits, 8 set gives the kind for the
// nullability, 0 set gives AllInvalid, and 5 set keeps an array.
Validity Validity::from_bit_buffer(BitBuffer bits, Nullability nullability) {
  const uint64_t set = bits.true_count();
  // Tested before the zero case so that an empty buffer, where both counts are 0, does not become
  // AllInvalid.
  if (set == bits.len()) return from_nullability(nullability);
  if (set == 0) return all_invalid();
  return from_array(BoolArray::make(std::move(bits), non_nullable()).into_array());
}

Validity Validity::from_mask(Mask mask, Nullability nullability) {
  // A non-nullable result has nowhere to record a null, so the caller must have ruled out false
  // rows beforehand.
  if (nullability == Nullability::NonNullable && !mask.all_true()) {
    tarnel_stop("NonNullable validity must be AllValid");
  }
  switch (mask.kind()) {
    case Mask::Kind::AllTrue:
      return from_nullability(nullability);
    case Mask::Kind::AllFalse:
      return all_invalid();
    case Mask::Kind::Values:
      break;
  }
  return from_array(BoolArray::make(mask.values()->bit_buffer(), non_nullable()).into_array());
}

// ---- Casts ---------------------------------------------------------------------------------

namespace {

TarnelError invalid_values_error() {
  return TarnelError::invalid_argument("Cannot cast array with invalid values to non-nullable type.");
}

}  // namespace

// Consumes the validity. Widening to nullable needs no look at the rows; narrowing to non-nullable
// has to prove that no row is null, which for an array means computing its minimum.
TarnelResult<Validity> Validity::cast_nullability(Nullability target, uint64_t len, ExecutionCtx& ctx) && {
  if (target == Nullability::Nullable) {
    return kind_ == Kind::NonNullable ? all_valid() : std::move(*this);
  }
  // Comes before the kinds so that even AllInvalid can be narrowed when there are no rows.
  if (len == 0) return non_nullable();
  switch (kind_) {
    case Kind::NonNullable:
    case Kind::AllValid:
      return non_nullable();
    case Kind::AllInvalid:
      return invalid_values_error();
    case Kind::Array:
      break;
  }
  const ArrayRef bools = std::move(array_);
  // The minimum is true exactly when every row is valid. A validity child
  // read from a file may fail to compute it: that is the file's error, not a
  // stop, and it is reported rather than turned into no answer.
  TarnelResult<std::optional<Scalar>> min = bools.statistics().compute_stat(Stat::Min, ctx);
  if (!min.ok()) return std::move(min).take_error().with_context("validity array must support min");
  // The computation succeeded but gave no value, which is kept apart from the failure above.
  if (!*min) return TarnelError::assertion_failed("validity array must support min");
  TN_ASSIGN_OR_RETURN(bool every_row_valid, (*min)->try_into_bool());
  // False sorts below true, so rows 1 1 0 have minimum false and the cast is refused.
  if (!every_row_valid) return invalid_values_error();
  return non_nullable();
}

// The variant without a context: it decides from the kind and length alone and cannot read bits.
TarnelResult<std::optional<Validity>> Validity::reduce_cast_nullability(Nullability target, uint64_t len) && {
  if (target == Nullability::Nullable) {
    return std::optional<Validity>(kind_ == Kind::NonNullable ? all_valid() : std::move(*this));
  }
  if (len == 0) return std::optional<Validity>(non_nullable());
  switch (kind_) {
    case Kind::NonNullable:
    case Kind::AllValid:
      return std::optional<Validity>(non_nullable());
    case Kind::AllInvalid:
      return TarnelError::invalid_argument("Cannot cast AllInvalid to NonNullable");
    case Kind::Array:
      break;
  }
  // An empty optional means undecided, not refused: the array may still turn out to have no nulls,
  // which cast_nullability can find out.
  return std::optional<Validity>();
}

// ---- Reshaping ---------------------------------------------------------------------------

TarnelResult<Validity> Validity::and_(Validity a, Validity b) {
  // One side without a valid row settles the result, whatever the other side is.
  if (a.kind_ == Kind::AllInvalid || b.kind_ == Kind::AllInvalid) return all_invalid();
  // NonNullable must be dropped before AllValid is considered: AllValid with NonNullable then
  // gives AllValid, and the result stays nullable. NonNullable comes out only when both sides are.
  if (a.kind_ == Kind::NonNullable) return b;
  if (b.kind_ == Kind::NonNullable) return a;
  if (a.kind_ == Kind::AllValid) return b;
  if (b.kind_ == Kind::AllValid) return a;
  // Both are arrays: a lazy And, folded by the rewrite rules where they can
  // (a constant side, say) and otherwise left for whoever reads the bits.
  const uint64_t len = a.array_.len();
  TN_ASSIGN_OR_RETURN(ArrayRef both,
                      ScalarFnArray::new_binary(len, Operator::And, {std::move(a.array_), std::move(b.array_)}));
  TN_ASSIGN_OR_RETURN(ArrayRef folded, both.optimized());
  return from_array(std::move(folded));
}

namespace {

// `take` of every kind but a validity array, which gives none.
std::optional<TarnelResult<Validity>> take_without_bits(const Validity& validity, const ArrayRef& indices) {
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
      // The source has no nulls, so a result row is null only where its index is null.
      return indices.validity();
    case Validity::Kind::AllValid: {
      TarnelResult<Validity> v = indices.validity();
      // The source is nullable, so the result must be too, even when the indices are not.
      if (v.ok() && v->kind() == Validity::Kind::NonNullable) return Validity::all_valid();
      return v;
    }
    case Validity::Kind::AllInvalid:
      // The indices do not matter: a valid index reads a null row, and a null index gives null as
      // well.
      return Validity::all_invalid();
    case Validity::Kind::Array:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Without a context the validity array is taken lazily: whoever reads the
// bits executes the take with their own context.
TarnelResult<Validity> Validity::take(const ArrayRef& indices) const {
  // Past this line the kind is Array, so array_ may be used.
  if (std::optional<TarnelResult<Validity>> answer = take_without_bits(*this, indices)) return std::move(*answer);
  TN_ASSIGN_OR_RETURN(ArrayRef taken, array_.take(indices));
  // A null index leaves a null in the taken booleans; it has to become false, as a validity array
  // holds plain true or false.
  TN_ASSIGN_OR_RETURN(ArrayRef valid, lazy_mask_rows(std::move(taken)));
  return from_array(std::move(valid));
}

TarnelResult<Validity> Validity::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  if (std::optional<TarnelResult<Validity>> answer = take_without_bits(*this, indices)) return std::move(*answer);
  // Rows taken at null indices read as null (false).
  TN_ASSIGN_OR_RETURN(BoolArray bools, to_bool(array_, ctx));
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> taken, bools.take(indices, ctx));
  // When take hands back no array, the unmodified booleans stand in as the result.
  ArrayRef result = taken ? std::move(*taken) : bools.array();
  TN_ASSIGN_OR_RETURN(Mask valid, execute_mask_nullable(std::move(result), ctx));
  // Going through a mask lets a result that is uniformly true or false collapse to AllValid or
  // AllInvalid.
  return from_mask(std::move(valid), Nullability::Nullable);
}

// The context is not used; both overloads give the same lazy result.
TarnelResult<Validity> Validity::filter(const Mask& mask, ExecutionCtx&) const { return filter(mask); }

TarnelResult<Validity> Validity::filter(const Mask& mask) const {
  // The other kinds describe rows without counting them, so dropping rows changes nothing.
  if (kind_ != Kind::Array) return *this;
  // Checked before the shortcuts, so that a mask of the wrong length is reported even when it
  // keeps all rows or none.
  if (mask.len() != array_.len()) {
    return TarnelError::other(fmt::format("FilterArray length mismatch: array has length {} but mask has length {}",
                                          array_.len(), mask.len()));
  }
  if (mask.all_true()) return *this;
  // No rows remain, but the kind stays Array and with it the nullability.
  if (mask.all_false()) return from_array(BoolArray::from_bit_buffer(BitBuffer::empty()).into_array());
  // Lazy: the rows are read later, with the reader's context.
  TN_ASSIGN_OR_RETURN(ArrayRef kept, array_.filter(mask));
  return from_array(std::move(kept));
}

// Overwrites the validity at the given indices with patch_validity, which has one row per index.
// With offset 0, AllValid over 4 rows patched by AllInvalid at index 2 gives 1 1 0 1. Both sides
// must agree on being nullable or not.
TarnelResult<Validity> Validity::patch(uint64_t len, uint64_t offset, const ArrayRef& indices,
                                       const Validity& patch_validity, ExecutionCtx& ctx) && {
  if (kind_ == Kind::NonNullable) {
    if (patch_validity.kind_ == Kind::NonNullable) return non_nullable();
    return TarnelError::other("Can't patch a non-nullable validity with nullable validity");
  }
  if (patch_validity.kind_ == Kind::NonNullable) {
    return TarnelError::other("Can't patch a nullable validity with non-nullable validity");
  }
  // Patching a uniform validity with the same kind changes no row, so no bits are built.
  if (kind_ == Kind::AllValid && patch_validity.kind_ == Kind::AllValid) return all_valid();
  if (kind_ == Kind::AllInvalid && patch_validity.kind_ == Kind::AllInvalid) return all_invalid();

  // `len` may be a file's row count with no bytes behind it.
  auto as_bools = [&](const Validity& v, uint64_t rows) -> TarnelResult<BoolArray> {
    switch (v.kind_) {
      case Kind::AllValid:
      case Kind::AllInvalid: {
        // A failure to build the bits goes back to the caller as an error.
        TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_full(v.kind_ == Kind::AllValid, rows));
        return BoolArray::from_bit_buffer(std::move(bits).freeze());
      }
      default:
        // Only the Array kind arrives here, since NonNullable was dealt with above.
        return to_bool(v.array_, ctx);
    }
  };
  TN_ASSIGN_OR_RETURN(BoolArray base, as_bools(*this, len));
  TN_ASSIGN_OR_RETURN(BoolArray values, as_bools(patch_validity, indices.len()));
  TN_ASSIGN_OR_RETURN(Patches patches, Patches::try_new(len, offset, indices, std::move(values).into_array()));
  TN_ASSIGN_OR_RETURN(BoolArray patched, std::move(base).patch(patches, ctx));
  return from_array(std::move(patched).into_array());
}

// Joins the validities of consecutive chunks, each paired with its row count. With no chunks there
// is no kind to derive, hence the empty optional.
std::optional<Validity> Validity::from_chunks(std::vector<std::pair<Validity, uint64_t>> chunks) {
  if (chunks.empty()) return std::nullopt;
  const Kind first = chunks.front().first.kind_;
  // Arrays never count as uniform: equal kinds say nothing about equal bits.
  bool uniform = first != Kind::Array;
  for (const auto& chunk : chunks) uniform = uniform && chunk.first.kind_ == first;
  if (uniform) return chunks.front().first;
  std::vector<ArrayRef> arrays;
  arrays.reserve(chunks.size());
  // Mixed kinds are spelled out as booleans: AllValid over 3 rows followed by AllInvalid over 2
  // reads 1 1 1 0 0.
  for (auto& [validity, len] : chunks) arrays.push_back(validity.to_array(len));
  return from_array(ChunkedArray::new_unchecked(std::move(arrays), DType::boolean(Nullability::NonNullable)));
}

// Settles a lazy array, such as one left by and_ or filter, so that later reads do not repeat the
// work. The kind stays Array even if the rows prove to be uniform.
TarnelResult<Validity> Validity::execute(ExecutionCtx& ctx) && {
  if (kind_ != Kind::Array) return std::move(*this);
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(std::move(array_), ctx));
  return from_array(std::move(canonical));
}

// Unlike to_slot this gives an array for each kind, so NonNullable and AllValid become constant
// true. For Kind::Array the argument is ignored and the array's own length stands.
ArrayRef Validity::to_array(uint64_t len) const {
  switch (kind_) {
    case Kind::NonNullable:
    case Kind::AllValid:
      return ConstantArray::new_bool(true, len);
    case Kind::AllInvalid:
      return ConstantArray::new_bool(false, len);
    case Kind::Array:
      break;
  }
  return array_;
}

// ---- Text -------------------------------------------------------------------------------------

void Validity::fmt_display(std::string& out) const {
  switch (kind_) {
    case Kind::NonNullable:
      out += "NonNullable";
      return;
    case Kind::AllValid:
      out += "AllValid";
      return;
    case Kind::AllInvalid:
      out += "AllInvalid";
      return;
    case Kind::Array: {
      // The values of a validity array: read with the library's own session,
      // as a display has no context of its own.
      ExecutionCtx ctx(array_library_session());
      out += "SomeValid(";
      // Printing the values may execute a lazy array, so this text can cost far more than the
      // fixed names above.
      ArrayDisplay(array_, ArrayDisplayMode::value_list(), ctx).fmt_display(out);
      out += ')';
      return;
    }
  }
}

std::string Validity::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

TarnelResult<void> Validity::check_fits(Nullability n) const {
  // Compares nullability only; the validity's length and bits are not examined.
  if (nullability() == n) return ok();
  return TarnelError::invalid_argument(
      fmt::format("validity {} incompatible with nullability {}", to_string(), nullability_display(n, true)));
}

void Validity::fmt_debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::NonNullable:
      w.unit("NonNullable");
      return;
    case Kind::AllValid:
      w.unit("AllValid");
      return;
    case Kind::AllInvalid:
      w.unit("AllInvalid");
      return;
    case Kind::Array:
      // Shows the array itself in its debug form, where fmt_display lists the row values.
      w.tuple("Array").field(array_).finish();
      return;
  }
}

}  // namespace tarnel
