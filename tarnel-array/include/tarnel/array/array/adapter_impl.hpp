/*
 * Turns one encoding's traits into a table of plain function pointers, built at compile time. Each
 * operation recovers the typed data record from the type-erased handle, calls the trait if the
 * encoding has it and otherwise falls back to a shared body or a fixed answer. Answers on validity
 * and rewrites pass through the checks in `array_detail` before they leave the table. Listings
 * that combine others (children, names, host buffers) go back through `a.vtable()`, so an
 * encoding's own choice shows in all of them. Rebuilding operations gather parts, validate them,
 * wrap them in a new record and then carry the statistics over.
 */
#pragma once
// The body of `VTableAdapter<E>::table`: every operation of an encoding's
// table, made from its traits. An encoding's own source file includes this
// and instantiates the adapter once (`template struct VTableAdapter<E>;`;
// without it the link misses `VTableAdapter<E>::table`), so the types the
// operations need (validity, scalars, execution, debug text) stay out of the
// encoding's header and of everything that includes it. Encodings defined in
// a test may include it and let each use instantiate it.

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

namespace array_detail {
// Shared bodies and checks, the same for every encoding (array_generic.cpp).
std::vector<ArrayRef> present_children(const ArrayRef& array);
// Empty slots are not children, so this can be less than the number of slots.
size_t count_present(const ArrayRef& array);
std::optional<ArrayRef> nth_present(const ArrayRef& array, size_t index);
TarnelResult<Validity> check_validity(const ArrayRef& array, TarnelResult<Validity> answer);
TarnelResult<std::optional<ArrayRef>> check_rewrite(const ArrayRef& reference,
                                                    TarnelResult<std::optional<ArrayRef>> answer);
TarnelResult<void> append_via_canonical(const ArrayRef& array, ArrayBuilder& builder, ExecutionCtx& ctx);
// Before: the builder's dtype must be the array's; after: it grew by the array's length.
void check_builder_dtype(const ArrayRef& array, const ArrayBuilder& builder);
uint64_t builder_len(const ArrayBuilder& builder);
// `before` is the builder's length read ahead of the append: with 10 values before and an array of
// 5, the builder must end at 15.
void check_builder_growth(const ArrayRef& array, uint64_t before, const ArrayBuilder& builder);
// Puts a copy of `from`'s statistics into `to` (validating rebuilds).
ArrayRef with_copied_stats(const ArrayRef& from, ArrayRef to);
// Wraps the execute step: Done results inherit the input's statistics.
TarnelResult<ExecutionStep> execute_keeping_stats(ArrayRef array, ExecutionCtx& ctx,
                                                  TarnelResult<ExecutionStep> (*execute)(ArrayRef, ExecutionCtx&));
// The one report of an execute operation handed an array of another encoding.
[[noreturn]] void execute_downcast_failed();
}  // namespace array_detail

// The lambdas capture nothing, which lets them convert to the table's function pointers. An
// optional trait is found by asking whether the exact call compiles, so one with a misspelt name
// or a wrong parameter type counts as absent and silently gets the default; a missing required
// trait fails to compile.
template <class E>
constexpr ArrayVTable VTableAdapter<E>::make_table() {
  ArrayVTable t{};
  t.type_name = E::type_name;
  // Without `kCanonical` the flag keeps the false that `t{}` gave it.
  if constexpr (requires { E::kCanonical; }) t.canonical = E::kCanonical;
  t.fmt_debug = [](const ArrayRef& a, DebugWriter& w) {
    w.record("ArrayData")
        .field("encoding", a.encoding_id())
        .field_with("inner",
                    [&](DebugWriter& iw) {
                      // A data record with no debug text of its own, such as an empty one, prints
                      // as a fixed unit name instead.
                      if constexpr (DebugMember<Data> || DebugFree<Data>) {
                        iw.value(data(a));
                      } else {
                        iw.unit("EmptyArrayData");
                      }
                    })
        .finish();
  };
  // The pointer borrows from the array's record and is valid only while that record lives.
  t.as_any = [](const ArrayRef& a) -> const void* { return &data(a); };
  // Copies the pointer just set, so it has to come after the `as_any` assignment.
  t.as_any_mut = t.as_any;
  t.validity = [](const ArrayRef& a) { return array_detail::check_validity(a, E::validity(data(a), a)); };
  t.append_to_builder = [](const ArrayRef& a, ArrayBuilder& b, ExecutionCtx& ctx) -> TarnelResult<void> {
    array_detail::check_builder_dtype(a, b);
    if constexpr (requires { E::append_to_builder(data(a), a, b, ctx); }) {
      // The length must be read before the encoding appends, since the growth check compares
      // against it. A failed append returns early and skips that check.
      const uint64_t before = array_detail::builder_len(b);
      TN_TRY(E::append_to_builder(data(a), a, b, ctx));
      array_detail::check_builder_growth(a, before, b);
      return ok();
    } else {
      return array_detail::append_via_canonical(a, b, ctx);
    }
  };
  t.nth_child = [](const ArrayRef& a, size_t i) -> std::optional<ArrayRef> {
    if constexpr (requires { E::nth_child(data(a), a, i); }) {
      return E::nth_child(data(a), a, i);
    } else {
      return array_detail::nth_present(a, i);
    }
  };
  t.nchildren = [](const ArrayRef& a) { return array_detail::count_present(a); };
  t.children = [](const ArrayRef& a) {
    if constexpr (requires { E::nth_child(data(a), a, size_t{0}); }) {
      std::vector<ArrayRef> out;
      const size_t n = a.vtable().nchildren(a);
      out.reserve(n);
      // The count comes from the present slots even when the encoding supplies its own
      // `nth_child`, so that trait must answer for every index below the count; an empty answer
      // here is a programming error.
      for (size_t i = 0; i < n; ++i) out.push_back(tarnel_expect(a.vtable().nth_child(a, i), "child index out of bounds"));
      return out;
    } else {
      // One pass over the slots: asking for each child by index would be
      // quadratic in wide arrays (structs, chunked arrays of many chunks).
      return array_detail::present_children(a);
    }
  };
  t.slot_name = [](const ArrayRef& a, size_t slot) -> std::string {
    // The form that takes the array is tried first, so an encoding with both forms gets its names
    // from that one.
    if constexpr (requires { E::slot_name(data(a), a, slot); }) {
      return std::string(E::slot_name(data(a), a, slot));
    } else if constexpr (requires { E::slot_name(data(a), slot); }) {
      return std::string(E::slot_name(data(a), slot));
    } else {
      return "slot" + std::to_string(slot);
    }
  };
  t.children_names = [](const ArrayRef& a) {
    std::vector<std::string> out;
    const auto& slots = a.slots();
    for (size_t i = 0; i < slots.size(); ++i) {
      // Names keep the slot's index, not the child's: with slots 0 and 2 filled and slot 1 empty,
      // the default names are "slot0" and "slot2", while the children are numbered 0 and 1.
      if (slots[i]) out.push_back(a.vtable().slot_name(a, i));
    }
    return out;
  };
  t.named_children = [](const ArrayRef& a) {
    std::vector<std::pair<std::string, ArrayRef>> out;
    auto names = a.vtable().children_names(a);
    auto children = a.vtable().children(a);
    // Pairs by position, which relies on `children` following slot order as the names do. If the
    // lists differ in length, the surplus is dropped.
    for (size_t i = 0; i < names.size() && i < children.size(); ++i) out.emplace_back(names[i], children[i]);
    return out;
  };
  t.buffer_handles = [](const ArrayRef& a) -> std::vector<BufferHandle> {
    if constexpr (kIndexedBuffers) {
      std::vector<BufferHandle> out;
      const size_t n = E::nbuffers(data(a));
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) out.push_back(E::buffer(data(a), i));
      return out;
    } else if constexpr (requires { E::buffers(data(a)); }) {
      return E::buffers(data(a));
    } else {
      return {};
    }
  };
  t.host_buffers = [](const ArrayRef& a) {
    std::vector<ByteBuffer> out;
    for (auto& h : a.vtable().buffer_handles(a)) out.push_back(h.to_host());
    return out;
  };
  t.buffer_names = [](const ArrayRef& a) -> std::vector<std::string> {
    if constexpr (kIndexedBuffers) {
      std::vector<std::string> out;
      const size_t n = E::nbuffers(data(a));
      for (size_t i = 0; i < n; ++i) {
        // A buffer without a name is left out, so this list can be shorter than the handles and
        // its positions need not match buffer indexes.
        if (std::optional<std::string> name = E::buffer_name(data(a), i)) out.push_back(std::move(*name));
      }
      return out;
    } else if constexpr (requires { E::buffer_names(data(a)); }) {
      return E::buffer_names(data(a));
    } else {
      return {};
    }
  };
  t.named_buffers = [](const ArrayRef& a) {
    std::vector<std::pair<std::string, BufferHandle>> out;
    // Walks by index so that each name stays with its own buffer. If buffer 1 of 3 has no name,
    // pairing the two finished lists by position would put buffer 2's name on buffer 1.
    if constexpr (kIndexedBuffers) {
      const size_t n = E::nbuffers(data(a));
      for (size_t i = 0; i < n; ++i) {
        if (std::optional<std::string> name = E::buffer_name(data(a), i)) {
          out.emplace_back(std::move(*name), E::buffer(data(a), i));
        }
      }
      return out;
    }
    auto names = a.vtable().buffer_names(a);
    auto handles = a.vtable().buffer_handles(a);
    for (size_t i = 0; i < names.size() && i < handles.size(); ++i) out.emplace_back(names[i], handles[i]);
    return out;
  };
  t.nbuffers = [](const ArrayRef& a) -> size_t {
    // This needs only `nbuffers`, whereas the indexed listings need all three indexed traits. An
    // encoding that has `nbuffers` and `buffers` but not the rest must keep the two in agreement.
    if constexpr (requires { E::nbuffers(data(a)); }) {
      return E::nbuffers(data(a));
    } else if constexpr (requires { E::buffers(data(a)); }) {
      return E::buffers(data(a)).size();
    } else {
      return 0;
    }
  };
  t.fmt_metadata = [](const ArrayRef& a, std::string& out) {
    if constexpr (requires { E::fmt_metadata(data(a), out); }) E::fmt_metadata(data(a), out);
  };
  t.array_hash = [](const ArrayRef& a, Hasher& h, EqPrecision p) {
    if constexpr (requires { E::hash(data(a), h, p); }) E::hash(data(a), h, p);
  };
  t.array_eq = [](const ArrayRef& a, const ArrayRef& other, EqPrecision p) -> bool {
    // Must come before `data(other)`, which is an unchecked cast to this encoding's record. What
    // follows compares the data records alone; dtype, length and slots take no part here.
    if (&other.vtable() != &a.vtable()) return false;
    if constexpr (requires { E::eq(data(a), data(other), p); }) {
      return E::eq(data(a), data(other), p);
    } else {
      return true;
    }
  };
  t.with_slots = [](const ArrayRef& a, ArraySlots slots) -> TarnelResult<ArrayRef> {
    ArrayParts<E> parts = parts_with(a, std::move(slots));
    // `wrap` checks nothing, so new slots have to be validated first; on an error no record is
    // made.
    TN_TRY(validate(parts));
    return array_detail::with_copied_stats(a, wrap(std::move(parts)));
  };
  t.with_buffers = [](const ArrayRef& a, std::vector<BufferHandle> buffers) -> TarnelResult<ArrayRef> {
    // The `std::move` inside `requires` is never evaluated, so `buffers` is still intact for the
    // real call.
    if constexpr (requires { E::with_buffers(data(a), a, std::move(buffers)); }) {
      TN_ASSIGN_OR_RETURN(Data rebuilt, E::with_buffers(data(a), a, std::move(buffers)));
      // Slots, dtype and length stay as they were. The id is taken from the array because it may
      // differ from `E::id()`, which `wrap` would otherwise use.
      ArrayParts<E> parts{std::move(rebuilt), a.dtype(), a.len(), a.slots(), a.encoding_id()};
      TN_TRY(validate(parts));
      return array_detail::with_copied_stats(a, wrap(std::move(parts)));
    } else {
      if (!buffers.empty()) {
        return TarnelError::other(fmt::format("Array {} expects 0 buffers, got {}", a.encoding_id().as_str(),
                                              buffers.size()));
      }
      // A new record all the same: statistics set on it later stay its own.
      ArrayParts<E> parts = parts_with(a, a.slots());
      TN_TRY(validate(parts));
      return array_detail::with_copied_stats(a, wrap(std::move(parts)));
    }
  };
  t.with_slots_unchecked = [](const ArrayRef& a, ArraySlots slots) {
    // Skips validation and shares the statistics cell itself rather than a copy, so statistics set
    // through either array are seen by both. The caller must pass slots that fit the encoding and
    // stand for the same values.
    return wrap(parts_with(a, std::move(slots)), a.record().stats_ref());
  };
  t.reduce = [](const ArrayRef& a) -> TarnelResult<std::optional<ArrayRef>> {
    if constexpr (requires { E::reduce(data(a), a); }) {
      return array_detail::check_rewrite(a, E::reduce(data(a), a));
    } else {
      return std::optional<ArrayRef>{};
    }
  };
  t.reduce_parent = [](const ArrayRef& child, const ArrayRef& parent,
                       size_t slot) -> TarnelResult<std::optional<ArrayRef>> {
    if constexpr (requires { E::reduce_parent(data(child), child, parent, slot); }) {
      // The rewrite takes the place of the parent, so it is checked against the parent and not
      // against the child that proposed it.
      return array_detail::check_rewrite(parent, E::reduce_parent(data(child), child, parent, slot));
    } else {
      return std::optional<ArrayRef>{};
    }
  };
  t.execute = [](ArrayRef a, ExecutionCtx& ctx) -> TarnelResult<ExecutionStep> {
    // The traits reach their data through an unchecked cast, so a handle of another encoding has
    // to be stopped here.
    if (&a.vtable() != &table) array_detail::execute_downcast_failed();
    if constexpr (requires { E::execute(std::move(a), ctx); }) {
      return E::execute(std::move(a), ctx);
    } else {
      return ExecutionStep::finished(std::move(a));
    }
  };
  t.execute_with_stats = [](ArrayRef a, ExecutionCtx& ctx) {
    // Reads `execute` from the finished table at call time, so the step run here includes the
    // encoding check above.
    return array_detail::execute_keeping_stats(std::move(a), ctx, table.execute);
  };
  t.scalar_at = [](const ArrayRef& a, uint64_t index, ExecutionCtx& ctx) {
    return E::scalar_at(data(a), a, index, ctx);
  };
  return t;
}

// The table's address is the encoding's identity: `ArrayRef::is`, `array_eq` and `execute` compare
// it. `constinit` makes the compiler reject a table that would need run-time initialization, so
// static initializers in other source files can already use it.
template <class E>
constinit const ArrayVTable VTableAdapter<E>::table = VTableAdapter<E>::make_table();

}  // namespace tarnel
