#pragma once
// `VTableAdapter<E>` fills an encoding's table of operations from its traits
// struct `E`, adding the shared bodies (child access, names) and the generic
// checks around the encoding's own answers. Generic code never names an
// encoding; an encoding never writes a table by hand.
//
// E provides (operations marked * are optional, with the default in brackets):
//   using Data = ...;                              the data record (with fmt_debug, or empty)
//   static constexpr std::string_view type_name;   the concrete type's name
//   static Id id();
//   static TarnelResult<Scalar> scalar_at(const Data&, const ArrayRef&, uint64_t index, ExecutionCtx&);
//   static TarnelResult<Validity> validity(const Data&, const ArrayRef&);
// * static TarnelResult<void> validate(const Data&, const DType&, uint64_t len, std::span<const ArrayRef> slots);  [ok]
// * static std::string slot_name(const Data&, size_t slot);                                   ["slot{i}"]
//   (or slot_name(const Data&, const ArrayRef&, size_t slot) when the names come from the dtype)
// * static std::vector<BufferHandle> buffers(const Data&);                                    [none]
// * static std::vector<std::string> buffer_names(const Data&);                                [none]
// * static TarnelResult<Data> with_buffers(const Data&, const ArrayRef&, std::vector<BufferHandle>);  [only none]
// * static void fmt_metadata(const Data&, std::string&);                                     [nothing]
// * static void hash(const Data&, Hasher&, EqPrecision);                                      [nothing]
// * static bool eq(const Data&, const Data&, EqPrecision);                                    [true]
// * static TarnelResult<void> append_to_builder(const Data&, const ArrayRef&, ArrayBuilder&, ExecutionCtx&);
//                                                            [execute to canonical, append that]
// * static TarnelResult<std::optional<ArrayRef>> reduce(const Data&, const ArrayRef&);        [none]
// * static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data&, const ArrayRef& child,
//                                                              const ArrayRef& parent, size_t slot);  [none]
// * static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx&);                [Done with itself]
//   (canonical encodings have no execute and answer Done with the very same handle)
// * static constexpr bool kCanonical;                                                         [false]
// * static std::optional<ArrayRef> nth_child(const Data&, const ArrayRef&, size_t index);     [present slots]

#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

namespace array_detail {
// Shared bodies and checks, the same for every encoding (array_generic.cpp).
std::vector<ArrayRef> present_children(const ArrayRef& array);
size_t count_present(const ArrayRef& array);
std::optional<ArrayRef> nth_present(const ArrayRef& array, size_t index);
TarnelResult<Validity> check_validity(const ArrayRef& array, TarnelResult<Validity> answer);
TarnelResult<std::optional<ArrayRef>> check_rewrite(const ArrayRef& reference,
                                                    TarnelResult<std::optional<ArrayRef>> answer);
TarnelResult<void> append_via_canonical(const ArrayRef& array, ArrayBuilder& builder, ExecutionCtx& ctx);
// Before: the builder's dtype must be the array's; after: it grew by the array's length.
void check_builder_dtype(const ArrayRef& array, const ArrayBuilder& builder);
uint64_t builder_len(const ArrayBuilder& builder);
void check_builder_growth(const ArrayRef& array, uint64_t before, const ArrayBuilder& builder);
// Puts a copy of `from`'s statistics into `to` (validating rebuilds).
ArrayRef with_copied_stats(const ArrayRef& from, ArrayRef to);
// Wraps the execute step: Done results inherit the input's statistics.
TarnelResult<ExecutionStep> execute_keeping_stats(ArrayRef array, ExecutionCtx& ctx,
                                                  TarnelResult<ExecutionStep> (*execute)(ArrayRef, ExecutionCtx&));
[[noreturn]] void execute_downcast_failed();
[[noreturn]] void downcast_failed(std::string_view type_name);
Ref<SharedStatsSet> fresh_stats_cell();
}  // namespace array_detail

template <class E>
struct VTableAdapter {
  using Data = typename E::Data;

  static const Data& data(const ArrayRef& a) { return static_cast<const ArrayDataOf<E>&>(a.record()).data; }

  static ArrayRef wrap(ArrayParts<E> parts, Ref<SharedStatsSet> stats) {
    const Id id = parts.id ? *parts.id : E::id();
    return ArrayRef(Ref<const ArrayData>::adopt(new ArrayDataOf<E>(&table, id, std::move(parts.dtype), parts.len,
                                                                   std::move(parts.slots), std::move(stats),
                                                                   std::move(parts.data))));
  }

  static TarnelResult<void> validate(const ArrayParts<E>& parts) {
    if constexpr (requires { E::validate(parts.data, parts.dtype, parts.len, parts.slots.span()); }) {
      return E::validate(parts.data, parts.dtype, parts.len, parts.slots.span());
    } else {
      return ok();
    }
  }

  // The parts of an existing array with new slots (same data, dtype and length).
  static ArrayParts<E> parts_with(const ArrayRef& a, ArraySlots slots) {
    return ArrayParts<E>{data(a), a.dtype(), a.len(), std::move(slots), a.encoding_id()};
  }

  static constexpr ArrayVTable make_table() {
    ArrayVTable t{};
    t.type_name = E::type_name;
    if constexpr (requires { E::kCanonical; }) t.canonical = E::kCanonical;
    t.fmt_debug = [](const ArrayRef& a, DebugWriter& w) {
      w.record("ArrayData")
          .field("encoding", a.encoding_id())
          .field_with("inner",
                      [&](DebugWriter& iw) {
                        if constexpr (DebugMember<Data> || DebugFree<Data>) {
                          iw.value(data(a));
                        } else {
                          iw.unit("EmptyArrayData");
                        }
                      })
          .finish();
    };
    t.as_any = [](const ArrayRef& a) -> const void* { return &data(a); };
    t.as_any_mut = t.as_any;
    t.validity = [](const ArrayRef& a) { return array_detail::check_validity(a, E::validity(data(a), a)); };
    t.append_to_builder = [](const ArrayRef& a, ArrayBuilder& b, ExecutionCtx& ctx) -> TarnelResult<void> {
      array_detail::check_builder_dtype(a, b);
      if constexpr (requires { E::append_to_builder(data(a), a, b, ctx); }) {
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
        for (size_t i = 0; i < n; ++i) out.push_back(*a.vtable().nth_child(a, i));
        return out;
      } else {
        // One pass over the slots: asking for each child by index would be
        // quadratic in wide arrays (structs, chunked arrays of many chunks).
        return array_detail::present_children(a);
      }
    };
    t.slot_name = [](const ArrayRef& a, size_t slot) -> std::string {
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
        if (slots[i]) out.push_back(a.vtable().slot_name(a, i));
      }
      return out;
    };
    t.named_children = [](const ArrayRef& a) {
      std::vector<std::pair<std::string, ArrayRef>> out;
      auto names = a.vtable().children_names(a);
      auto children = a.vtable().children(a);
      for (size_t i = 0; i < names.size() && i < children.size(); ++i) out.emplace_back(names[i], children[i]);
      return out;
    };
    t.buffer_handles = [](const ArrayRef& a) -> std::vector<BufferHandle> {
      if constexpr (requires { E::buffers(data(a)); }) {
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
      if constexpr (requires { E::buffer_names(data(a)); }) {
        return E::buffer_names(data(a));
      } else {
        return {};
      }
    };
    t.named_buffers = [](const ArrayRef& a) {
      std::vector<std::pair<std::string, BufferHandle>> out;
      auto names = a.vtable().buffer_names(a);
      auto handles = a.vtable().buffer_handles(a);
      for (size_t i = 0; i < names.size() && i < handles.size(); ++i) out.emplace_back(names[i], handles[i]);
      return out;
    };
    t.nbuffers = [](const ArrayRef& a) -> size_t {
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
      if (&other.vtable() != &a.vtable()) return false;
      if constexpr (requires { E::eq(data(a), data(other), p); }) {
        return E::eq(data(a), data(other), p);
      } else {
        return true;
      }
    };
    t.with_slots = [](const ArrayRef& a, ArraySlots slots) -> TarnelResult<ArrayRef> {
      ArrayParts<E> parts = parts_with(a, std::move(slots));
      TN_TRY(validate(parts));
      return array_detail::with_copied_stats(a, wrap(std::move(parts), array_detail::fresh_stats_cell()));
    };
    t.with_buffers = [](const ArrayRef& a, std::vector<BufferHandle> buffers) -> TarnelResult<ArrayRef> {
      if constexpr (requires { E::with_buffers(data(a), a, std::move(buffers)); }) {
        TN_ASSIGN_OR_RETURN(Data rebuilt, E::with_buffers(data(a), a, std::move(buffers)));
        ArrayParts<E> parts{std::move(rebuilt), a.dtype(), a.len(), a.slots(), a.encoding_id()};
        TN_TRY(validate(parts));
        return array_detail::with_copied_stats(a, wrap(std::move(parts), array_detail::fresh_stats_cell()));
      } else {
        if (!buffers.empty()) {
          return TarnelError::other(fmt::format("Array {} expects 0 buffers, got {}", a.encoding_id().as_str(),
                                                buffers.size()));
        }
        return a;
      }
    };
    t.with_slots_unchecked = [](const ArrayRef& a, ArraySlots slots) {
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
        return array_detail::check_rewrite(parent, E::reduce_parent(data(child), child, parent, slot));
      } else {
        return std::optional<ArrayRef>{};
      }
    };
    t.execute = [](ArrayRef a, ExecutionCtx& ctx) -> TarnelResult<ExecutionStep> {
      if (&a.vtable() != &table) array_detail::execute_downcast_failed();
      if constexpr (requires { E::execute(std::move(a), ctx); }) {
        return E::execute(std::move(a), ctx);
      } else {
        return ExecutionStep::finished(std::move(a));
      }
    };
    t.execute_with_stats = [](ArrayRef a, ExecutionCtx& ctx) {
      return array_detail::execute_keeping_stats(std::move(a), ctx, table.execute);
    };
    t.scalar_at = [](const ArrayRef& a, uint64_t index, ExecutionCtx& ctx) {
      return E::scalar_at(data(a), a, index, ctx);
    };
    return t;
  }

  static const ArrayVTable table;
};

template <class E>
constinit const ArrayVTable VTableAdapter<E>::table = VTableAdapter<E>::make_table();

// Wraps parts known to be valid.
template <class E>
ArrayRef into_array(ArrayParts<E> parts) {
  return VTableAdapter<E>::wrap(std::move(parts), array_detail::fresh_stats_cell());
}

// Validates the parts with the encoding's own checks, then wraps them.
template <class E>
TarnelResult<ArrayRef> try_from_parts(ArrayParts<E> parts) {
  TN_TRY(VTableAdapter<E>::validate(parts));
  return into_array(std::move(parts));
}

template <class E>
bool ArrayRef::is() const noexcept {
  return record_ && &record_->vtable() == &VTableAdapter<E>::table;
}

template <class E>
const typename E::Data* ArrayRef::data_if() const noexcept {
  return is<E>() ? &VTableAdapter<E>::data(*this) : nullptr;
}

template <class E>
const typename E::Data& ArrayRef::data() const {
  if (!is<E>()) array_detail::downcast_failed(E::type_name);
  return VTableAdapter<E>::data(*this);
}

}  // namespace tarnel
