// The filter encoding: validation, validity, the rules that settle a filter
// without reading data, and the execution step.
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include <fmt/format.h>

#include "tarnel/buffer/bit_iter.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_validity.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "filter_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// The stop condition `execute` gives for slot 0: the child is run until it is canonical.
bool canonical_done(const ArrayRef& a) { return a.is_canonical(); }

// Relies on `validate` having refused an array without a child, so a missing one is an assertion
// and not an error.
const ArrayRef& child_slot(const ArrayRef& array) {
  const ArrayRef& child = array.slots()[0];
  TN_ASSERT(static_cast<bool>(child), "validated filter child slot");
  return child;
}

TarnelResult<std::optional<ArrayRef>> empty_of(const DType& dtype) {
  TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(dtype));
  return std::optional<ArrayRef>(std::move(empty).into_array());
}

// Whether a mask keeps every row of a non-empty range / keeps none.
bool keeps_all(const Mask& mask) { return mask.len() > 0 && mask.true_count() == mask.len(); }
// An empty mask counts as keeping none, since its true count is 0 and `keeps_all` demands a
// non-empty range. The two tests therefore never both hold.
bool keeps_none(const Mask& mask) { return mask.true_count() == 0; }

// A filter over a struct moves into its fields.
TarnelResult<std::optional<ArrayRef>> reduce_struct_child(const ArrayRef& child, const Mask& mask) {
  // A child of another encoding gives no rewrite.
  std::optional<StructArray> st = StructArray::from_array(child);
  if (!st) return std::optional<ArrayRef>();
  std::vector<ArrayRef> fields;
  fields.reserve(st->nfields());
  for (const ArrayRef& field : st->fields()) {
    TN_ASSIGN_OR_RETURN(ArrayRef kept, field.filter(mask));
    fields.push_back(std::move(kept));
  }
  // The row count is passed explicitly from the mask, so it is right even for a struct without
  // fields. The struct's own validity goes through the same mask to stay aligned with its fields.
  return std::optional<ArrayRef>(StructArray::new_unchecked_with_fields(
      std::move(fields), st->struct_fields(), mask.true_count(), filter_validity(st->validity(), mask)));
}

}  // namespace

void FilterData::fmt_debug(DebugWriter& w) const { w.record("FilterData").field("mask", mask).finish(); }

Id Filter::id() {
  static constinit IdCell cell{"tarnel.filter"};
  return Id::intern_static(cell);
}

// Two lengths are in play: the mask is as long as the child, and its set bits are as many as this
// array's rows. A mask of 1,0,1,1,0 needs a child of 5 rows and an outer length of 3.
TarnelResult<void> Filter::validate(const Data& data, const DType& dtype, uint64_t len,
                                    std::span<const ArrayRef> slots) {
  TN_ASSERT(!slots.empty(), "filter slot index 0 < slot count");
  const ArrayRef& child = slots[0];
  if (!child) return TarnelError::other("FilterArray child slot must be present");
  if (!(child.dtype() == dtype)) {
    return TarnelError::other(fmt::format("FilterArray dtype {} does not match outer dtype {}", child.dtype(), dtype));
  }
  if (data.mask.true_count() != len) {
    return TarnelError::other(
        fmt::format("FilterArray length {} does not match outer length {}", data.mask.true_count(), len));
  }
  if (child.len() != data.mask.len()) {
    return TarnelError::other(
        fmt::format("FilterArray child length {} does not match mask length {}", child.len(), data.mask.len()));
  }
  return ok();
}

TarnelResult<Validity> Filter::validity(const Data& data, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  TN_ASSIGN_OR_RETURN(Validity v, child_slot(array).validity());
  // A validity that is not stored per row is the same for all rows, so dropping some of them does
  // not change it.
  if (!v.is_array()) return v;
  TN_ASSIGN_OR_RETURN(ArrayRef kept, v.array().filter(data.mask));
  return Validity::from_array(std::move(kept));
}

TarnelResult<Scalar> Filter::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  // `rank` turns a row of the result into a row of the child by finding the set bit with that
  // index. With the mask 0,1,0,1,1, index 1 reads child row 3.
  return child_slot(array).scalar_at(data.mask.rank(index), ctx);
}

std::string Filter::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"child"};
  return fixed_slot_name(kNames, slot);
}

void Filter::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("mask_len: {}", data.mask.len()); }

// The mask's kind, then its length for the uniform kinds; explicit bits
// by content (64-bit words from the first bit, the last one zero-padded and
// always fed) or by where they are.
void Filter::hash(const Data& data, Hasher& h, EqPrecision precision) {
  const Mask& m = data.mask;
  h.write_u64(static_cast<uint64_t>(m.kind()));
  // Uniform masks carry no bits, so kind and length describe them fully.
  if (m.values() == nullptr) {
    h.write_u64(m.len());
    return;
  }
  const BitBuffer& bits = m.values()->bit_buffer();
  // Identity compares location, not content: two copies of the same bits at different addresses
  // are fed differently here.
  if (precision == EqPrecision::Identity) {
    h.write_u64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bits.buffer().data())));
    h.write_u64(bits.offset());
    h.write_u64(bits.len());
    return;
  }
  const BitChunks chunks(bits.buffer().as_slice(), bits.offset(), bits.len());
  for (uint64_t k = 0; k < chunks.whole_words(); ++k) h.write_u64(chunks.word(k));
  h.write_u64(chunks.remainder_bits());
}

// Must stay in step with `hash`: whatever is equal at a given precision has to hash alike at that
// precision. Both look at the kind first, then the length for uniform masks, then the location or
// content of the bits.
bool Filter::eq(const Data& a, const Data& b, EqPrecision precision) {
  if (a.mask.kind() != b.mask.kind()) return false;
  if (a.mask.values() == nullptr) return a.mask.len() == b.mask.len();
  const BitBuffer& x = a.mask.values()->bit_buffer();
  const BitBuffer& y = b.mask.values()->bit_buffer();
  if (precision == EqPrecision::Identity)
    return x.buffer().data() == y.buffer().data() && x.offset() == y.offset() && x.len() == y.len();
  return x == y;
}

// Settles the filter from the mask's kind alone, or moves it into a struct child. An empty
// optional leaves the filter in place for `execute`.
TarnelResult<std::optional<ArrayRef>> Filter::reduce(const Data& data, const ArrayRef& array) {
  switch (data.mask.kind()) {
    case Mask::Kind::AllTrue:
      return std::optional<ArrayRef>(child_slot(array));
    case Mask::Kind::AllFalse:
      return empty_of(array.dtype());
    default:
      return reduce_struct_child(child_slot(array), data.mask);
  }
}

// Handles a filter directly above this one. An outer mask that keeps everything drops the parent,
// one that keeps nothing gives an empty array, and the rest merge into one filter over the inner
// child.
TarnelResult<std::optional<ArrayRef>> Filter::reduce_parent(const Data& data, const ArrayRef& child,
                                                            const ArrayRef& parent, size_t slot) {
  const FilterData* outer = parent.data_if<Filter>();
  if (outer == nullptr) return std::optional<ArrayRef>();
  TN_ASSERT(slot == 0, "filter parent child index == 0");
  if (keeps_all(outer->mask)) return std::optional<ArrayRef>(child);
  if (keeps_none(outer->mask)) return empty_of(child.dtype());
  TN_ASSIGN_OR_RETURN(ArrayRef combined, filter_of_filter(child, data.mask, outer->mask));
  return std::optional<ArrayRef>(std::move(combined));
}

TarnelResult<ExecutionStep> Filter::execute(ArrayRef array, ExecutionCtx& ctx) {
  const Mask mask = array.data<Filter>().mask;
  // These exits go by counts, not by kind, so explicit bits that happen to be all set or all clear
  // take them too.
  if (keeps_all(mask)) return ExecutionStep::finished(child_slot(array));
  if (keeps_none(mask)) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(array.dtype()));
    return ExecutionStep::finished(std::move(empty).into_array());
  }

  // A uniform mask keeps all rows or none, and an empty one keeps none, so what gets past the two
  // exits has explicit bits.
  if (mask.values() == nullptr) {
    TN_UNREACHABLE("`execute_filter_fast_paths` handles AllTrue and AllFalse");
  }

  const ArrayRef& child = child_slot(array);
  // The child's validity read with the context: a function array's is then
  // computed from its inputs, where its lazy form would be the null test of
  // this very filter, and executing it would execute this filter again.
  TN_ASSIGN_OR_RETURN(Validity child_validity, validity_with(child, ctx));
  TN_ASSIGN_OR_RETURN(Mask child_valid, child_validity.to_logical(child.len(), ctx));
  // If every kept row is null, the answer is a null constant and the child need not be executed.
  // With validity 1,1,0,0 and mask 0,0,1,1 nothing overlaps. A non-nullable child cannot get here,
  // because the mask keeps at least one row and all of them are valid.
  if ((child_valid & mask).true_count() == 0) {
    return ExecutionStep::finished(ConstantArray::make(Scalar::null(array.dtype()), array.len()));
  }

  // Filtering works on canonical data, so the filter is handed back with a request to execute slot
  // 0 first.
  if (!child.is_canonical()) return ExecutionStep::execute_slot(std::move(array), 0, &canonical_done);
  std::optional<Canonical> canonical = Canonical::try_from_array(child);
  TN_ASSIGN_OR_RETURN(Canonical kept, filter_canonical(std::move(*canonical), mask, ctx));
  return ExecutionStep::finished(std::move(kept).into_array());
}

// The lengths are checked before the parts are built. The result has as many rows as the mask has
// set bits.
TarnelResult<ArrayRef> FilterArray::try_new(ArrayRef child, Mask mask) {
  if (child.len() != mask.len()) {
    return TarnelError::other(fmt::format("FilterArray length mismatch: array has length {} but mask has length {}",
                                          child.len(), mask.len()));
  }
  // The dtype and the true count are taken before child and mask are moved into the parts.
  DType dtype = child.dtype();
  const uint64_t len = mask.true_count();
  return tarnel::into_array(
      ArrayParts<Filter>{FilterData{std::move(mask)}, std::move(dtype), len, ArraySlots{std::move(child)}, std::nullopt});
}

std::optional<FilterArray> FilterArray::from_array(ArrayRef array) {
  if (!array.is<Filter>()) return std::nullopt;
  return FilterArray(std::move(array));
}

const ArrayRef& FilterArray::child() const { return child_slot(array_); }

// Shared by the encodings that push a filter into their children. The callback sees only masks
// that keep some rows and drop others; a parent that is not a filter gives no rewrite.
TarnelResult<std::optional<ArrayRef>> reduce_filter_parent(const ArrayRef& child, const ArrayRef& parent,
                                                           size_t slot, FilterFn filter) {
  const FilterData* data = parent.data_if<Filter>();
  if (data == nullptr) return std::optional<ArrayRef>();
  TN_ASSERT(slot == 0, "filter parent child index == 0");
  if (keeps_all(data->mask)) return std::optional<ArrayRef>(child);
  if (keeps_none(data->mask)) return empty_of(child.dtype());
  return filter(child, data->mask);
}

// The outer mask is as long as the inner mask's true count, and its bits pick among the inner set
// bits. Inner 1,0,1,1,0 selects rows 0, 2 and 3; outer 1,0,1 keeps the first and third of these,
// so the combined mask is 1,0,0,1,0. The child is then filtered once instead of twice.
TarnelResult<ArrayRef> filter_of_filter(const ArrayRef& inner, const Mask& inner_mask, const Mask& outer) {
  Mask combined = inner_mask.intersect_by_rank(outer);
  return child_slot(inner).filter(combined);
}

void register_filter(const EncodingTables& tables) {
  register_filter_take(tables);
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Filter>;

}  // namespace tarnel
