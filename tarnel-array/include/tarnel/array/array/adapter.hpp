#pragma once
// `VTableAdapter<E>` fills an encoding's table of operations from its traits
// struct `E`, adding the shared bodies (child access, names) and the generic
// checks around the encoding's own answers. Generic code never names an
// encoding; an encoding never writes a table by hand. The table's body lives
// in adapter_impl.hpp, included and instantiated by the encoding's source file;
// the encoding's header declares that instantiation
//     extern template const tarnel::ArrayVTable tarnel::VTableAdapter<E>::table;
// so that every other file takes the table as made there.
//
// E provides (operations marked * are optional, with the default in brackets):
//   using Data = ...;                              the data record (with fmt_debug, or empty)
//   static constexpr std::string_view type_name;   the concrete type's name
//   static Id id();
//   static TarnelResult<Scalar> scalar_at(const Data&, const ArrayRef&, uint64_t index, ExecutionCtx&);
//   static TarnelResult<Validity> validity(const Data&, const ArrayRef&);
// * static TarnelResult<void> validate(const Data&, const DType&, uint64_t len, std::span<const ArrayRef> slots);  [ok]
//   (or validate(Id encoding, const Data&, ...) when the encoding id is not the encoding's own)
// * static std::string slot_name(const Data&, size_t slot);                                   ["slot{i}"]
//   (or slot_name(const Data&, const ArrayRef&, size_t slot) when the names come from the dtype)
// * static BufferHandle buffer(const Data&, size_t index);                                    [none]
// * static std::optional<std::string> buffer_name(const Data&, size_t index);
// * static size_t nbuffers(const Data&);
//   the buffers one at a time, from which the listings are made (an index at
//   or beyond the count is a programming error); or, instead:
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

#include <optional>
#include <string_view>
#include <utility>

#include "tarnel/array/array/vtable.hpp"

namespace tarnel {

namespace array_detail {
[[noreturn]] void downcast_failed(std::string_view type_name);
}  // namespace array_detail

template <class E>
struct VTableAdapter {
  using Data = typename E::Data;

  static const Data& data(const ArrayRef& a) { return static_cast<const ArrayDataOf<E>&>(a.record()).data; }

  // The encoding hands out its buffers by index.
  static constexpr bool kIndexedBuffers = requires(const Data& d, size_t i) {
    E::buffer(d, i);
    E::buffer_name(d, i);
    E::nbuffers(d);
  };

  // A record with a fresh statistics cell.
  static ArrayRef wrap(ArrayParts<E> parts) {
    const Id id = parts.id ? *parts.id : E::id();
    return ArrayRef(Ref<const ArrayData>::adopt(new ArrayDataOf<E>(&table, id, std::move(parts.dtype), parts.len,
                                                                   std::move(parts.slots), std::move(parts.data))));
  }
  // A record sharing `stats` (the same values in another form).
  static ArrayRef wrap(ArrayParts<E> parts, const Ref<SharedStatsSet>& stats) {
    const Id id = parts.id ? *parts.id : E::id();
    return ArrayRef(Ref<const ArrayData>::adopt(new ArrayDataOf<E>(&table, id, std::move(parts.dtype), parts.len,
                                                                   std::move(parts.slots), stats,
                                                                   std::move(parts.data))));
  }

  static TarnelResult<void> validate(const ArrayParts<E>& parts) {
    // Encodings whose identity lives in their data (one id per function) check it against the record's.
    if constexpr (requires(Id id) { E::validate(id, parts.data, parts.dtype, parts.len, parts.slots.span()); }) {
      return E::validate(parts.id ? *parts.id : E::id(), parts.data, parts.dtype, parts.len, parts.slots.span());
    } else if constexpr (requires { E::validate(parts.data, parts.dtype, parts.len, parts.slots.span()); }) {
      return E::validate(parts.data, parts.dtype, parts.len, parts.slots.span());
    } else {
      return ok();
    }
  }

  // The parts of an existing array with new slots (same data, dtype and length).
  static ArrayParts<E> parts_with(const ArrayRef& a, ArraySlots slots) {
    return ArrayParts<E>{data(a), a.dtype(), a.len(), std::move(slots), a.encoding_id()};
  }

  // Defined in adapter_impl.hpp, with the table.
  static constexpr ArrayVTable make_table();

  static const ArrayVTable table;
};

// Wraps parts known to be valid.
template <class E>
ArrayRef into_array(ArrayParts<E> parts) {
  return VTableAdapter<E>::wrap(std::move(parts));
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
