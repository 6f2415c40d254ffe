#pragma once
// A session holding the array library, the ALP family (and FastLanes), builders of small
// float arrays, and readers of decoded values as bit patterns.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>

#include <tarnel/fastlanes/fastlanes_plugin.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compress.hpp"
#include "tarnel/alp/alp_plugin.hpp"

namespace tarnel::alp::testing {

// ALP-RD's parts are bit-packed, so files of it need the FastLanes family too.
inline void add_alp_and_fastlanes_parts(SessionAssembly& assembly) {
  add_alp_session_parts(assembly);
  fastlanes::add_fastlanes_session_parts(assembly);
}

inline const TarnelSession& session() { return test::shared_family_session<add_alp_and_fastlanes_parts>(); }

using test::error_text;
using test::has;
using test::nullable;
using test::prim;

template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

// The bit patterns a primitive array holds at its valid rows (none for a null row).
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

// Each row's bit pattern, none for a null row, read from the canonical form.
template <class T>
std::vector<std::optional<BitsOf<T>>> decoded_bits(const ArrayRef& array) {
  return input_bits<T>(test::canonical_of(array, session()));
}

inline ArrayRef encode(const ArrayRef& array, std::optional<Exponents> exponents = std::nullopt) {
  ExecutionCtx ctx(session());
  return tarnel_expect(alp_encode(*PrimitiveArray::from_array(array), exponents, ctx), "encodes");
}

}  // namespace tarnel::alp::testing
