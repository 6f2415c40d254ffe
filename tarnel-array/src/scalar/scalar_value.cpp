/*
 * Holds the untyped value inside a scalar: one of seven kinds, where a tuple nests optional values
 * and a variant nests a whole scalar. No dtype is stored, so reading it as the wrong kind stops
 * the program, and the caller must have checked the dtype first. Equality and display recurse
 * through tuples and variants. The file also defines the box that lets a scalar contain another
 * one, and the shared assertion message.
 */
#include "tarnel/array/scalar/scalar_value.hpp"

#include <fmt/format.h>

#include "scalar_internal.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

namespace scalar_detail {

// A scalar contains a value that may contain a scalar, so the nested one has to live on the heap
// for the types to have a finite size.
BoxedScalar::BoxedScalar(Scalar scalar) : scalar_(std::make_unique<Scalar>(std::move(scalar))) {}
// Copies are deep, so no two boxes share a scalar. The source must hold one, which a moved-from
// box does not.
BoxedScalar::BoxedScalar(const BoxedScalar& other) : scalar_(std::make_unique<Scalar>(*other.scalar_)) {}
// Defaulted here and not at the declaration, because destroying the `unique_ptr` target needs the
// complete `Scalar` type.
BoxedScalar::BoxedScalar(BoxedScalar&& other) noexcept = default;
BoxedScalar& BoxedScalar::operator=(const BoxedScalar& other) {
  // The new copy is made before the old scalar is released, so a copy that throws leaves this box
  // as it was.
  if (this != &other) scalar_ = std::make_unique<Scalar>(*other.scalar_);
  return *this;
}
BoxedScalar& BoxedScalar::operator=(BoxedScalar&& other) noexcept = default;
BoxedScalar::~BoxedScalar() = default;

void assert_eq_failed(std::string_view left, std::string_view right, std::string_view message) {
  // Without a message the colon is left out too, so the first line does not end in an empty part.
  if (message.empty()) {
    tarnel_stop(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", left, right));
  }
  tarnel_stop(fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", message, left, right));
}

}  // namespace scalar_detail

namespace {

[[noreturn]] void not_a(std::string_view variant) {
  scalar_detail::panic_other(fmt::format("ScalarValue is not a {}", variant));
}

template <class T>
const T& get_or_stop(const auto& storage, std::string_view variant) {
  // `get_if` gives null on a wrong kind, so the stop can name the expected kind; `std::get` would
  // throw an exception without it.
  const T* v = std::get_if<T>(&storage);
  if (v == nullptr) [[unlikely]]
    not_a(variant);
  return *v;
}

// The first and last five characters (code points) of a longer text.
void append_shortened_text(std::string_view text, std::string& out) {
  std::vector<size_t> starts;  // byte offset of each character
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them records the first byte of
    // each character, so the cuts below cannot split one.
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // Ten characters are exactly the five at each end, so nothing would be left out. Eleven are
  // shortened: `abcdefghijk` becomes `abcde..ghijk`.
  if (starts.size() <= 10) {
    out += text;
    return;
  }
  out += text.substr(0, starts[5]);
  out += "..";
  out += text.substr(starts[starts.size() - 5]);
}

void append_hex(std::span<const uint8_t> bytes, std::string& out) {
  for (uint8_t b : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
}

}  // namespace

ScalarValue ScalarValue::variant(Scalar nested) {
  // The index must stay the position of the boxed scalar in `Storage`; inserting an alternative
  // before it shifts that position.
  return ScalarValue(Storage(std::in_place_index<6>, scalar_detail::BoxedScalar(std::move(nested))));
}

bool ScalarValue::as_bool() const { return get_or_stop<bool>(value_, "Bool"); }
PValue ScalarValue::as_primitive() const { return get_or_stop<PValue>(value_, "Primitive"); }
const DecimalValue& ScalarValue::as_decimal() const { return get_or_stop<DecimalValue>(value_, "Decimal"); }
const BufferString& ScalarValue::as_utf8() const { return get_or_stop<BufferString>(value_, "Utf8"); }
const ByteBuffer& ScalarValue::as_binary() const { return get_or_stop<ByteBuffer>(value_, "Binary"); }
const ScalarValue::Tuple& ScalarValue::as_tuple() const { return get_or_stop<Tuple>(value_, "Tuple"); }
const Scalar& ScalarValue::as_variant() const {
  return get_or_stop<scalar_detail::BoxedScalar>(value_, "Variant").get();
}
BufferString ScalarValue::into_utf8() && {
  // Called just for its check, so that a wrong kind stops with a message before `std::get` moves
  // the value out.
  get_or_stop<BufferString>(value_, "Utf8");
  return std::get<BufferString>(std::move(value_));
}
ByteBuffer ScalarValue::into_binary() && {
  get_or_stop<ByteBuffer>(value_, "Binary");
  return std::get<ByteBuffer>(std::move(value_));
}

// Different kinds are unequal, with no conversion between them. Dtypes are not seen at this level,
// so U8 5 and U64 5 are equal by the rule of `PValue`.
bool operator==(const ScalarValue& a, const ScalarValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ScalarValue::Kind::Bool: return std::get<bool>(a.value_) == std::get<bool>(b.value_);
    case ScalarValue::Kind::Primitive: return std::get<PValue>(a.value_) == std::get<PValue>(b.value_);
    case ScalarValue::Kind::Decimal: return std::get<DecimalValue>(a.value_) == std::get<DecimalValue>(b.value_);
    case ScalarValue::Kind::Utf8: return std::get<BufferString>(a.value_) == std::get<BufferString>(b.value_);
    case ScalarValue::Kind::Binary: return std::get<ByteBuffer>(a.value_) == std::get<ByteBuffer>(b.value_);
    // Tuples compare by length and then element by element; two null elements count as equal.
    case ScalarValue::Kind::Tuple: return std::get<ScalarValue::Tuple>(a.value_) == std::get<ScalarValue::Tuple>(b.value_);
    // Compares whole scalars, not just their values, since a variant's nested scalar carries its
    // own dtype.
    case ScalarValue::Kind::Variant: return a.as_variant() == b.as_variant();
  }
  return false;
}

// Without a dtype a tuple prints as plain brackets, whether it came from a list or a struct. Long
// text and bytes are shortened, so the output cannot be read back as the value.
void ScalarValue::fmt_display(std::string& out) const {
  switch (kind()) {
    case Kind::Bool: out += as_bool() ? "true" : "false"; break;
    case Kind::Primitive: out += as_primitive().to_string(); break;
    case Kind::Decimal: out += as_decimal().to_string(); break;
    case Kind::Utf8:
      out += '"';
      append_shortened_text(as_utf8().as_str(), out);
      out += '"';
      break;
    case Kind::Binary: {
      const std::span<const uint8_t> bytes = as_binary().as_slice();
      // Up to ten bytes print in full, as at most 20 hex digits. Eleven bytes print as the first
      // five, `..` and the last five, leaving out the middle one.
      if (bytes.size() <= 10) {
        append_hex(bytes, out);
      } else {
        append_hex(bytes.first(5), out);
        out += "..";
        append_hex(bytes.last(5), out);
      }
      break;
    }
    case Kind::Tuple: {
      out += '[';
      bool first = true;
      for (const std::optional<ScalarValue>& element : as_tuple()) {
        if (!first) out += ", ";
        first = false;
        fmt_display_optional(element, out);
      }
      out += ']';
      break;
    }
    // Goes back through the nested scalar's own display, so its dtype decides the form again.
    case Kind::Variant: as_variant().fmt_display(out); break;
  }
}

std::string ScalarValue::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

// Names the kind around the value and hands text and bytes to the writer whole, without the
// shortening of the display form.
void ScalarValue::fmt_debug(DebugWriter& w) const {
  switch (kind()) {
    case Kind::Bool: w.tuple("Bool").field(as_bool()).finish(); break;
    case Kind::Primitive: w.tuple("Primitive").field(as_primitive()).finish(); break;
    case Kind::Decimal: w.tuple("Decimal").field(as_decimal()).finish(); break;
    case Kind::Utf8: w.tuple("Utf8").field(as_utf8()).finish(); break;
    case Kind::Binary: w.tuple("Binary").field(as_binary()).finish(); break;
    case Kind::Tuple: w.tuple("Tuple").field(as_tuple()).finish(); break;
    case Kind::Variant: w.tuple("Variant").field(as_variant()).finish(); break;
  }
}

// An empty optional is how a null is stored, both for a whole scalar and for a tuple element, so
// both print the same word.
void fmt_display_optional(const std::optional<ScalarValue>& value, std::string& out) {
  if (value) {
    value->fmt_display(out);
  } else {
    out += "null";
  }
}

void fmt_ext_storage_value(const ScalarValue& value, std::string& out) { value.fmt_display(out); }

}  // namespace tarnel
