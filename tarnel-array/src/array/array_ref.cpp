// Operations of the array handle that are the same for every encoding.
#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

// Edits of a record that only one handle holds.
class ArrayDataAccess {
 public:
  // Casts away const to change the slots in place. Callers must test is_unique first, or every
  // other handle to the record would see its children change.
  static ArraySlots& slots_mut(const ArrayRef& array) { return const_cast<ArrayData&>(*array.record_).slots_; }
};

StatsSetRef ArrayRef::statistics() const { return StatsSetRef(*this); }

// Overwrites the contents of the statistics cell and does not install a new one, so other records
// that share the cell see the new values too.
ArrayRef ArrayRef::replace_stats(StatsSet set) && {
  record_->stats_cell().with_write([&](StatsSet& current) { current = std::move(set); });
  return std::move(*this);
}

// An empty handle answers false.
bool ArrayRef::is_canonical() const noexcept { return record_ && record_->vtable().canonical; }

std::optional<ArrayRef> ArrayRef::nth_child(size_t index) const { return vtable().nth_child(*this, index); }
std::vector<ArrayRef> ArrayRef::children() const { return vtable().children(*this); }
size_t ArrayRef::nchildren() const { return vtable().nchildren(*this); }

std::string ArrayRef::child_name(size_t index) const {
  std::optional<size_t> slot;
  const ArraySlots& all = slots();
  for (size_t s = 0; s < all.size(); ++s) {
    // The index is decremented only at present slots, because && skips the right side for absent
    // ones. With slots {absent, A, B}, index 1 drops to 0 at A and matches at B, so the name asked
    // for is that of slot 2.
    if (all[s] && index-- == 0) {
      slot = s;
      break;
    }
  }
  return vtable().slot_name(*this, tarnel_expect(slot, "child_name index out of bounds"));
}

// Replaces all slots at once, for rewrites that change only how the children are encoded. The
// count, and for each slot its presence, dtype and length, must stay the same; the encoding sees
// the new slots only after all of these checks.
TarnelResult<ArrayRef> ArrayRef::with_slots(ArraySlots slots) && {
  const ArraySlots& old = this->slots();
  if (slots.size() != old.size()) {
    return TarnelError::other(
        fmt::format("slot count changed from {} to {} during physical rewrite", old.size(), slots.size()));
  }
  for (size_t i = 0; i < old.size(); ++i) {
    const bool was = static_cast<bool>(old[i]), is = static_cast<bool>(slots[i]);
    if (was != is) return TarnelError::other(fmt::format("slot {} presence changed during physical rewrite", i));
    if (!was) continue;
    if (!(old[i].dtype() == slots[i].dtype())) {
      return TarnelError::other(fmt::format("slot {} dtype changed from {} to {} during physical rewrite", i,
                                            old[i].dtype(), slots[i].dtype()));
    }
    if (old[i].len() != slots[i].len()) {
      return TarnelError::other(fmt::format("slot {} len changed from {} to {} during physical rewrite", i,
                                            old[i].len(), slots[i].len()));
    }
  }
  return vtable().with_slots(*this, std::move(slots));
}

TarnelResult<ArrayRef> ArrayRef::with_slot(size_t index, ArrayRef child) && {
  ArraySlots copy = slots();
  if (index >= copy.size()) {
    return TarnelError::other(
        fmt::format("slot index {} out of bounds for array with {} slots", index, copy.size()));
  }
  // An index out of range is returned as an error, but an absent slot is an assertion: there is no
  // old child to compare the new one with.
  TN_ASSERT(static_cast<bool>(copy[index]), "with_slot cannot replace an absent slot");
  if (!(child.dtype() == copy[index].dtype())) {
    return TarnelError::other(fmt::format("slot {} dtype changed from {} to {} during physical rewrite", index,
                                          copy[index].dtype(), child.dtype()));
  }
  if (child.len() != copy[index].len()) {
    return TarnelError::other(fmt::format("slot {} len changed from {} to {} during physical rewrite", index,
                                          copy[index].len(), child.len()));
  }
  copy[index] = std::move(child);
  return std::move(*this).with_slots(std::move(copy));
}

// Hands out the child together with a parent whose slot is now empty. That parent is only an
// intermediate state: refill it with put_slot_unchecked, since with_slots refuses a slot that
// turns from absent to present.
std::pair<ArrayRef, ArrayRef> ArrayRef::take_slot_unchecked(size_t index) && {
  TN_ASSERT(index < slots().size(), "slot index < slots.len()");
  TN_ASSERT(static_cast<bool>(slots()[index]), "take_slot_unchecked cannot take an absent slot");
  if (is_unique()) {
    // Moving the handle out, without copying it, means the parent no longer counts as a holder, so
    // the child may become unique and open to edits in place as well.
    ArrayRef child = std::move(ArrayDataAccess::slots_mut(*this)[index]);
    return {std::move(*this), std::move(child)};
  }
  ArrayRef child = slots()[index];
  ArraySlots copy = slots();
  copy[index] = ArrayRef();
  // Other handles share this record, so it stays as it is and the gap goes into a new parent built
  // from copied slots.
  ArrayRef parent = vtable().with_slots_unchecked(*this, std::move(copy));
  return {std::move(parent), std::move(child)};
}

// Does not compare dtype or length, as the old child may already have been taken out. The caller
// must supply a child that matches what the slot held.
TarnelResult<ArrayRef> ArrayRef::put_slot_unchecked(size_t index, ArrayRef child) && {
  TN_ASSERT(index < slots().size(), "slot index < slots.len()");
  if (is_unique()) {
    ArrayDataAccess::slots_mut(*this)[index] = std::move(child);
    return std::move(*this);
  }
  ArraySlots copy = slots();
  copy[index] = std::move(child);
  // Calls the encoding's with_slots directly and not the checked method of this class, which would
  // reject filling an empty slot. Only this shared path can return an error.
  return vtable().with_slots(*this, std::move(copy));
}

// A non-nullable dtype settles the answer without asking the encoding, so encodings are consulted
// only for nullable arrays.
TarnelResult<Validity> ArrayRef::validity() const {
  if (!dtype().is_nullable()) return Validity::non_nullable();
  return vtable().validity(*this);
}

// The encoding's scalar_at is reached only for a row that is in range and valid, so it need not
// handle nulls or bounds itself.
TarnelResult<Scalar> ArrayRef::scalar_at(uint64_t index, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(bool valid, is_valid(index, ctx));  // also checks the bounds
  if (!valid) return Scalar::null(dtype());
  return vtable().scalar_at(*this, index, ctx);
}

TarnelResult<void> ArrayRef::append_to_builder(ArrayBuilder& builder, ExecutionCtx& ctx) const {
  return vtable().append_to_builder(*this, builder, ctx);
}

TarnelResult<std::optional<ArrayRef>> ArrayRef::reduce() const { return vtable().reduce(*this); }

TarnelResult<std::optional<ArrayRef>> ArrayRef::reduce_parent(const ArrayRef& parent, size_t slot) const {
  return vtable().reduce_parent(*this, parent, slot);
}

void ArrayRef::fmt_debug(DebugWriter& w) const {
  w.record("Array")
      .field("encoding", encoding_id())
      .field("dtype", dtype())
      .field("len", len())
      .field_with("data", [&](DebugWriter& dw) { vtable().fmt_debug(*this, dw); })
      .finish();
}

}  // namespace tarnel
