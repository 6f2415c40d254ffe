#pragma once
// Declarative protocol-buffer messages. A message is a plain struct whose
// operations come from a field table:
//
//   // header
//   struct Bool {
//     bool nullable = false;
//     TARNEL_PROTO_MESSAGE(Bool);
//   };
//   // source file
//   constexpr auto kBoolSchema =
//       message_schema<Bool>("Bool", implicit_field<codec::Bool>(1, "nullable", &Bool::nullable));
//   TARNEL_PROTO_DEFINE_MESSAGE(Bool, kBoolSchema)
//
// Give every member an initializer (`{}` for class types) so that designated
// initializers of messages stay free of missing-initializer warnings.
// List the fields in ascending field number (that is the order they are
// written in). The schema and field names are static texts: they name the
// message and field of every decode error that arises inside a field.
//
// Field kinds:
//   implicit_field<C>  proto3 scalar without presence: the default is not written.
//   optional_field<C>  presence: member `std::optional<V>` or `Boxed<V>`; written
//                      whenever present, even when empty. Message fields are this kind.
//   repeated_field<C>  `std::vector<V>`, one entry per element.
//   packed_field<C>    `std::vector<V>` of a varint or fixed-width codec, written as
//                      one length-delimited run; reads both packed and unpacked input.
//   oneof_field        `std::optional<std::variant<A...>>` with one `arm<C>(number)`
//                      per alternative, in the variant's order. An alternative is the
//                      codec's value itself, a `Boxed` of it (an empty box counts as
//                      the default message), or a struct holding it as `value`.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tarnel/proto/boxed.hpp"
#include "tarnel/proto/codecs.hpp"
#include "tarnel/proto/decode_error.hpp"
#include "tarnel/proto/reader.hpp"
#include "tarnel/proto/wire.hpp"
#include "tarnel/proto/writer.hpp"

namespace tarnel::proto {

namespace schema_detail {

template <class H, class V>
inline constexpr bool is_holder_of = std::is_same_v<H, std::optional<V>> || std::is_same_v<H, Boxed<V>>;

template <class T>
inline constexpr bool is_boxed = false;
template <class T>
inline constexpr bool is_boxed<Boxed<T>> = true;

// The codec value inside a oneof alternative.
template <class C, class Alt>
const typename C::Value& arm_value(const Alt& alt) {
  using V = typename C::Value;
  if constexpr (std::is_same_v<Alt, V>) {
    return alt;
  } else if constexpr (std::is_same_v<Alt, Boxed<V>>) {
    static const V empty{};
    return alt ? *alt : empty;
  } else {
    return alt.value;
  }
}

template <class C, class Alt>
typename C::Value& arm_value_mut(Alt& alt) {
  using V = typename C::Value;
  if constexpr (std::is_same_v<Alt, V>) {
    return alt;
  } else if constexpr (std::is_same_v<Alt, Boxed<V>>) {
    return alt ? *alt : alt.emplace();
  } else {
    return alt.value;
  }
}

}  // namespace schema_detail

template <class C, class M>
struct ImplicitField {
  uint32_t number;
  std::string_view name;
  typename C::Value M::*member;

  bool declares(uint32_t n) const { return n == number; }
  size_t len(const M& m) const {
    const auto& v = m.*member;
    return C::is_default(v) ? 0 : key_len(number) + C::len(v);
  }
  void put(Writer& w, const M& m) const {
    const auto& v = m.*member;
    if (C::is_default(v)) return;
    w.put_key(number, C::wire_type);
    C::put(w, v);
  }
  DecodeStatus merge(M& m, uint32_t, WireType wire_type, Reader& r, uint32_t budget) const {
    TN_TRY(check_wire_type(C::wire_type, wire_type));
    return C::merge(m.*member, r, budget);
  }
};

template <class C, class M, class H>
struct OptionalField {
  uint32_t number;
  std::string_view name;
  H M::*member;

  bool declares(uint32_t n) const { return n == number; }
  size_t len(const M& m) const {
    const H& h = m.*member;
    return h ? key_len(number) + C::len(*h) : 0;
  }
  void put(Writer& w, const M& m) const {
    const H& h = m.*member;
    if (!h) return;
    w.put_key(number, C::wire_type);
    C::put(w, *h);
  }
  DecodeStatus merge(M& m, uint32_t, WireType wire_type, Reader& r, uint32_t budget) const {
    TN_TRY(check_wire_type(C::wire_type, wire_type));
    H& h = m.*member;
    if (!h) h.emplace();
    return C::merge(*h, r, budget);
  }
};

template <class C, class M>
struct RepeatedField {
  uint32_t number;
  std::string_view name;
  std::vector<typename C::Value> M::*member;

  bool declares(uint32_t n) const { return n == number; }
  size_t len(const M& m) const {
    size_t n = 0;
    for (const auto& v : m.*member) n += key_len(number) + C::len(v);
    return n;
  }
  void put(Writer& w, const M& m) const {
    for (const auto& v : m.*member) {
      w.put_key(number, C::wire_type);
      C::put(w, v);
    }
  }
  DecodeStatus merge(M& m, uint32_t, WireType wire_type, Reader& r, uint32_t budget) const {
    TN_TRY(check_wire_type(C::wire_type, wire_type));
    typename C::Value v{};
    TN_TRY(C::merge(v, r, budget));
    (m.*member).push_back(std::move(v));
    return {};
  }
};

template <class C, class M>
struct PackedField {
  static_assert(C::wire_type != WireType::LengthDelimited, "only varint and fixed-width values pack");
  uint32_t number;
  std::string_view name;
  std::vector<typename C::Value> M::*member;

  bool declares(uint32_t n) const { return n == number; }
  size_t payload_len(const M& m) const {
    size_t n = 0;
    for (const auto& v : m.*member) n += C::len(v);
    return n;
  }
  size_t len(const M& m) const {
    if ((m.*member).empty()) return 0;
    const size_t payload = payload_len(m);
    return key_len(number) + varint_len(payload) + payload;
  }
  void put(Writer& w, const M& m) const {
    if ((m.*member).empty()) return;
    w.put_key(number, WireType::LengthDelimited);
    w.put_varint(payload_len(m));
    for (const auto& v : m.*member) C::put(w, v);
  }
  DecodeStatus merge(M& m, uint32_t, WireType wire_type, Reader& r, uint32_t budget) const {
    auto& values = m.*member;
    auto merge_one = [&](Reader& in) -> DecodeStatus {
      typename C::Value v{};
      TN_TRY(C::merge(v, in, budget));
      values.push_back(v);
      return {};
    };
    if (wire_type == WireType::LengthDelimited) return r.read_delimited(merge_one);
    TN_TRY(check_wire_type(C::wire_type, wire_type));
    return merge_one(r);
  }
};

template <class C>
struct Arm {
  using Codec = C;
  uint32_t number;
};

template <class M, class V, class... Arms>
struct OneofField {
  static_assert(std::variant_size_v<V> == sizeof...(Arms), "one arm per alternative");
  std::string_view name;
  std::optional<V> M::*member;
  std::tuple<Arms...> arms;

  template <size_t I>
  using CodecAt = typename std::tuple_element_t<I, std::tuple<Arms...>>::Codec;

  bool declares(uint32_t n) const {
    return std::apply([n](const auto&... arm) { return ((arm.number == n) || ...); }, arms);
  }

  size_t len(const M& m) const {
    const auto& held = m.*member;
    if (!held) return 0;
    return visit_set(*held, [&]<size_t I>(const auto& alt) {
      return key_len(std::get<I>(arms).number) + CodecAt<I>::len(schema_detail::arm_value<CodecAt<I>>(alt));
    });
  }

  void put(Writer& w, const M& m) const {
    const auto& held = m.*member;
    if (!held) return;
    visit_set(*held, [&]<size_t I>(const auto& alt) {
      w.put_key(std::get<I>(arms).number, CodecAt<I>::wire_type);
      CodecAt<I>::put(w, schema_detail::arm_value<CodecAt<I>>(alt));
      return 0;
    });
  }

  DecodeStatus merge(M& m, uint32_t number, WireType wire_type, Reader& r, uint32_t budget) const {
    return merge_arm(m.*member, number, wire_type, r, budget, std::index_sequence_for<Arms...>{});
  }

 private:
  // Calls `f.template operator()<I>(alt)` for the set alternative I.
  template <class F>
  static size_t visit_set(const V& v, F&& f) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      size_t out = 0;
      ((v.index() == I ? (out = f.template operator()<I>(std::get<I>(v)), 0) : 0), ...);
      return out;
    }
    (std::index_sequence_for<Arms...>{});
  }

  template <size_t I>
  DecodeStatus merge_at(std::optional<V>& held, WireType wire_type, Reader& r, uint32_t budget) const {
    using C = CodecAt<I>;
    TN_TRY(check_wire_type(C::wire_type, wire_type));
    // The arm that is already set takes the occurrence as a merge; another
    // arm starts from its default and replaces it.
    if (held && held->index() == I) return C::merge(schema_detail::arm_value_mut<C>(std::get<I>(*held)), r, budget);
    std::variant_alternative_t<I, V> alt{};
    TN_TRY(C::merge(schema_detail::arm_value_mut<C>(alt), r, budget));
    held.emplace(std::in_place_index<I>, std::move(alt));
    return {};
  }

  template <size_t... I>
  DecodeStatus merge_arm(std::optional<V>& held, uint32_t number, WireType wire_type, Reader& r, uint32_t budget,
                         std::index_sequence<I...>) const {
    DecodeStatus status;
    (void)((std::get<I>(arms).number == number ? (status = merge_at<I>(held, wire_type, r, budget), true) : false) ||
           ...);
    return status;
  }
};

// ---- field constructors ---------------------------------------------------------

template <class C, class M>
constexpr ImplicitField<C, M> implicit_field(uint32_t number, std::string_view name, typename C::Value M::*member) {
  return {number, name, member};
}

template <class C, class M, class H>
constexpr OptionalField<C, M, H> optional_field(uint32_t number, std::string_view name, H M::*member) {
  static_assert(schema_detail::is_holder_of<H, typename C::Value>, "hold the value in std::optional or Boxed");
  return {number, name, member};
}

template <class C, class M>
constexpr RepeatedField<C, M> repeated_field(uint32_t number, std::string_view name,
                                             std::vector<typename C::Value> M::*member) {
  return {number, name, member};
}

template <class C, class M>
constexpr PackedField<C, M> packed_field(uint32_t number, std::string_view name,
                                         std::vector<typename C::Value> M::*member) {
  return {number, name, member};
}

template <class C>
constexpr Arm<C> arm(uint32_t number) {
  return {number};
}

template <class M, class V, class... Arms>
constexpr OneofField<M, V, Arms...> oneof_field(std::string_view name, std::optional<V> M::*member, Arms... arms) {
  return {name, member, {arms...}};
}

// ---- the message operations ---------------------------------------------------------

template <class M, class... Fields>
struct MessageSchema {
  std::string_view name;
  std::tuple<Fields...> fields;

  size_t encoded_len(const M& m) const {
    return std::apply([&](const auto&... f) { return (size_t{0} + ... + f.len(m)); }, fields);
  }

  void encode_raw(const M& m, Writer& w) const {
    std::apply([&](const auto&... f) { (f.put(w, m), ...); }, fields);
  }

  DecodeStatus merge_field(M& m, uint32_t number, WireType wire_type, Reader& r, uint32_t budget) const {
    DecodeStatus status;
    const bool declared = std::apply(
        [&](const auto&... f) {
          return ((f.declares(number) ? (status = in_context(f, m, number, wire_type, r, budget), true) : false) ||
                  ...);
        },
        fields);
    if (!declared) return r.skip_field(number, wire_type, budget);
    return status;
  }

  DecodeResult<M> decode(std::span<const uint8_t> bytes) const {
    M m{};
    Reader r(bytes);
    while (!r.at_end()) {
      uint32_t number;
      WireType wire_type;
      TN_TRY(r.read_key(number, wire_type));
      TN_TRY(merge_field(m, number, wire_type, r, kRecursionLimit));
    }
    return m;
  }

 private:
  template <class F>
  DecodeStatus in_context(const F& f, M& m, uint32_t number, WireType wire_type, Reader& r, uint32_t budget) const {
    DecodeStatus status = f.merge(m, number, wire_type, r, budget);
    if (!status.ok()) status.error().push(name, f.name);
    return status;
  }
};

template <class M, class... Fields>
constexpr MessageSchema<M, Fields...> message_schema(std::string_view name, Fields... fields) {
  return {name, {fields...}};
}

}  // namespace tarnel::proto

// Declares the operations of a message inside its struct.
#define TARNEL_PROTO_MESSAGE(Type)                                                                \
  bool operator==(const Type&) const = default;                                                   \
  /* Exact size of `encode_raw`'s output. */                                                      \
  size_t encoded_len() const;                                                                     \
  /* Appends the fields, without a length prefix of the message itself. */                        \
  void encode_raw(::tarnel::proto::Writer& writer) const;                                         \
  /* Applies one field whose key has been read; undeclared fields are skipped. */                 \
  ::tarnel::proto::DecodeStatus merge_field(uint32_t number, ::tarnel::proto::WireType wire_type, \
                                            ::tarnel::proto::Reader& reader, uint32_t budget);    \
  /* A whole message filling `bytes`. */                                                          \
  static ::tarnel::proto::DecodeResult<Type> decode(std::span<const uint8_t> bytes)

// Defines the operations declared by TARNEL_PROTO_MESSAGE from a schema.
#define TARNEL_PROTO_DEFINE_MESSAGE(Type, schema)                                                       \
  size_t Type::encoded_len() const { return (schema).encoded_len(*this); }                              \
  void Type::encode_raw(::tarnel::proto::Writer& writer) const { (schema).encode_raw(*this, writer); }  \
  ::tarnel::proto::DecodeStatus Type::merge_field(uint32_t number, ::tarnel::proto::WireType wire_type, \
                                                  ::tarnel::proto::Reader& reader, uint32_t budget) {   \
    return (schema).merge_field(*this, number, wire_type, reader, budget);                              \
  }                                                                                                     \
  ::tarnel::proto::DecodeResult<Type> Type::decode(std::span<const uint8_t> bytes) { return (schema).decode(bytes); }
