#pragma once
// A session holding the array library and the ALP family, builders of small
// float arrays, and readers of decoded values as bit patterns.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compress.hpp"
#include "tarnel/alp/alp_plugin.hpp"

namespace tarnel::alp::testing {

inline TarnelSession alp_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_alp_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

inline const TarnelSession& session() {
  static const TarnelSession s = alp_session();
  return s;
}

template <class T>
ArrayRef prim(std::vector<T> values, Nullability n = Nullability::NonNullable) {
  return PrimitiveArray::from_values(std::span<const T>(values), Validity::from_nullability(n)).into_array();
}

// A nullable primitive array; absent entries are null, stored as `under`.
template <class T>
ArrayRef nullable(std::vector<std::optional<T>> values, T under = T{}) {
  std::vector<T> stored;
  std::unique_ptr<bool[]> bits(new bool[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) {
    stored.push_back(values[i].value_or(under));
    bits[i] = values[i].has_value();
  }
  const ArrayRef validity =
      BoolArray::from_bools(std::span<const bool>(bits.get(), values.size()), Validity::non_nullable()).into_array();
  return PrimitiveArray::from_values(std::span<const T>(stored), Validity::from_array(validity)).into_array();
}

template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

// Each row's bit pattern, none for a null row, read from the canonical form.
template <class T>
std::vector<std::optional<BitsOf<T>>> decoded_bits(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  const ArrayRef canonical = tarnel_expect(Canonical::execute(array, ctx), "decodes").into_array();
  const PrimitiveArray prim = *PrimitiveArray::from_array(canonical);
  const Mask valid = tarnel_expect(prim.validity().to_logical(prim.len(), ctx), "validity");
  std::vector<std::optional<BitsOf<T>>> out;
  const std::span<const T> values = prim.as_slice<T>();
  for (size_t i = 0; i < values.size(); ++i) {
    const bool is_valid = valid.all_true() || (!valid.all_false() && valid.values()->bit_buffer().value(i));
    out.push_back(is_valid ? std::optional<BitsOf<T>>(std::bit_cast<BitsOf<T>>(values[i])) : std::nullopt);
  }
  return out;
}

// The bit patterns the input holds at its valid rows.
template <class T>
std::vector<std::optional<BitsOf<T>>> input_bits(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  const PrimitiveArray prim = *PrimitiveArray::from_array(array);
  const Mask valid = tarnel_expect(prim.validity().to_logical(prim.len(), ctx), "validity");
  std::vector<std::optional<BitsOf<T>>> out;
  const std::span<const T> values = prim.as_slice<T>();
  for (size_t i = 0; i < values.size(); ++i) {
    const bool is_valid = valid.all_true() || (!valid.all_false() && valid.values()->bit_buffer().value(i));
    out.push_back(is_valid ? std::optional<BitsOf<T>>(std::bit_cast<BitsOf<T>>(values[i])) : std::nullopt);
  }
  return out;
}

inline ArrayRef encode(const ArrayRef& array, std::optional<Exponents> exponents = std::nullopt) {
  ExecutionCtx ctx(session());
  return tarnel_expect(alp_encode(*PrimitiveArray::from_array(array), exponents, ctx), "encodes");
}

inline std::string error_text(const TarnelResult<ArrayRef>& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace tarnel::alp::testing
