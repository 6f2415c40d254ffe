// The slice encoding: validation, validity, the slice-of-slice fold and the
// execution step that slices the child's canonical form.
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// The goal that execute hands to execute_slot for the child.
bool canonical_done(const ArrayRef& a) { return a.is_canonical(); }

const ArrayRef& child_slot(const ArrayRef& array) {
  const ArrayRef& child = array.slots()[0];
  TN_ASSERT(static_cast<bool>(child), "validated slice child slot");
  return child;
}

// Used by the reductions below when a range selects no rows: the result is a canonical empty
// array, so the child is no longer referenced.
TarnelResult<std::optional<ArrayRef>> empty_of(const DType& dtype) {
  TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(dtype));
  return std::optional<ArrayRef>(std::move(empty).into_array());
}

}  // namespace

void SliceData::fmt_debug(DebugWriter& w) const {
  w.record("SliceData").field_with("range", [&](DebugWriter& rw) { rw.write_fmt("{}..{}", start, end); }).finish();
}

Id Slice::id() {
  static constinit IdCell cell{"tarnel.slice"};
  return Id::intern_static(cell);
}

// Ties three lengths together: a range of 2..5 needs an outer length of 3 and a child of at least
// 5 rows. The child's dtype must equal the outer one, since slicing changes rows and not types.
TarnelResult<void> Slice::validate(const Data& data, const DType& dtype, uint64_t len,
                                   std::span<const ArrayRef> slots) {
  TN_ASSERT(!slots.empty(), "slice slot index 0 < slot count");
  const ArrayRef& child = slots[0];
  if (!child) return TarnelError::other("SliceArray child slot must be present");
  if (!(child.dtype() == dtype)) {
    return TarnelError::other(fmt::format("SliceArray dtype {} does not match outer dtype {}", child.dtype(), dtype));
  }
  if (data.len() != len) {
    return TarnelError::other(fmt::format("SliceArray length {} does not match outer length {}", data.len(), len));
  }
  if (data.end > child.len()) {
    return TarnelError::other(
        fmt::format("SliceArray range {}..{} exceeds child length {}", data.start, data.end, child.len()));
  }
  return ok();
}

// The child's validity covers all its rows, so it has to be cut to the same range to line up with
// this array's rows.
TarnelResult<Validity> Slice::validity(const Data& data, const ArrayRef& array) {
  TN_ASSIGN_OR_RETURN(Validity v, child_slot(array).validity());
  return slice_validity(v, data.start, data.end);
}

TarnelResult<Scalar> Slice::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  // The index counts from the start of the slice: with range 3..8, index 2 reads child row 5.
  return child_slot(array).scalar_at(data.start + index, ctx);
}

std::string Slice::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"child"};
  return fixed_slot_name(kNames, slot);
}

void Slice::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("range: {}..{}", data.start, data.end); }

// Hashes the same two fields that eq compares, so equal ranges hash alike.
void Slice::hash(const Data& data, Hasher& h, EqPrecision) {
  h.write_u64(data.start);
  h.write_u64(data.end);
}

bool Slice::eq(const Data& a, const Data& b, EqPrecision) { return a.start == b.start && a.end == b.end; }

// Here child is itself a slice and parent a slice of it; the two fold into one slice of the
// innermost child. An empty optional means that the parent is no slice and no rule applies.
TarnelResult<std::optional<ArrayRef>> Slice::reduce_parent(const Data& data, const ArrayRef& child,
                                                           const ArrayRef& parent, size_t slot) {
  const SliceData* outer = parent.data_if<Slice>();
  if (outer == nullptr) return std::optional<ArrayRef>();
  TN_ASSERT(slot == 0, "slice parent child index == 0");
  // Tested before the empty case, so a slice covering all of an empty child gives back that child
  // instead of building a new empty array.
  if (outer->start == 0 && outer->end == child.len()) return std::optional<ArrayRef>(child);
  if (outer->start >= outer->end) return empty_of(child.dtype());
  // The outer range counts from this slice's start, so both ends shift by it: 2..5 over 10..20
  // becomes 12..15. As outer->end is at most this slice's length, the sum stays within the old
  // range.
  return std::optional<ArrayRef>(
      SliceArray::new_unchecked(child_slot(child), data.start + outer->start, data.start + outer->end));
}

// Works in two rounds: while the child is not canonical it asks the executor to run slot 0 first,
// and once the child is canonical it slices that directly.
TarnelResult<ExecutionStep> Slice::execute(ArrayRef array, ExecutionCtx&) {
  const ArrayRef& child = child_slot(array);
  if (!child.is_canonical()) return ExecutionStep::execute_slot(std::move(array), 0, &canonical_done);
  // This reference and child point into array, which is moved away only on the early return above.
  const SliceData& range = array.data<Slice>();
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, child.slice(range.start, range.end));
  // A canonical encoding without a slice rule would hand the executor the same lazy slice forever.
  if (sliced.is<Slice>()) {
    return TarnelError::other(
        fmt::format("No slice rule for canonical encoding {}", child.encoding_id().as_str()));
  }
  return ExecutionStep::finished(std::move(sliced));
}

// For callers that hold a range not yet checked against the child; a range past the end panics,
// with no error to handle.
ArrayRef SliceArray::make(ArrayRef child, uint64_t start, uint64_t end) {
  if (end > child.len()) {
    tarnel_panic(TarnelError::other(fmt::format("SliceArray range out of bounds: range {}..{} exceeds child array length {}",
                                                start, end, child.len())));
  }
  return new_unchecked(std::move(child), start, end);
}

ArrayRef SliceArray::new_unchecked(ArrayRef child, uint64_t start, uint64_t end) {
  SliceData data{start, end};
  DType dtype = child.dtype();
  // The length follows from the range alone, so the two cannot disagree.
  const uint64_t len = data.len();
  return tarnel::into_array(ArrayParts<Slice>{data, std::move(dtype), len, ArraySlots{std::move(child)}, std::nullopt});
}

std::optional<SliceArray> SliceArray::from_array(ArrayRef array) {
  if (!array.is<Slice>()) return std::nullopt;
  return SliceArray(std::move(array));
}

const ArrayRef& SliceArray::child() const { return child_slot(array_); }

// Common front for the slice rules of other encodings. It settles the whole range and the empty
// range itself, so the slice function is called only with start below end and a range smaller than
// the child.
TarnelResult<std::optional<ArrayRef>> reduce_slice_parent(const ArrayRef& child, const ArrayRef& parent, size_t slot,
                                                          SliceFn slice) {
  const SliceData* range = parent.data_if<Slice>();
  if (range == nullptr) return std::optional<ArrayRef>();
  TN_ASSERT(slot == 0, "slice parent child index == 0");
  if (range->start == 0 && range->end == child.len()) return std::optional<ArrayRef>(child);
  if (range->start >= range->end) return empty_of(child.dtype());
  return slice(child, range->start, range->end);
}

TarnelResult<Validity> slice_validity(const Validity& validity, uint64_t start, uint64_t end) {
  // Validity that is not an array says the same of every row, so it holds for any range unchanged.
  if (!validity.is_array()) return validity;
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, validity.array().slice(start, end));
  return Validity::from_array(std::move(sliced));
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Slice>;

}  // namespace tarnel
