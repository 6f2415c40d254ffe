#pragma once
// Helpers shared by the scalar sources; not part of the public headers.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::scalar_detail {

// The type that holds the values: an extension's storage type, repeatedly.
inline const DType& storage_of(const DType& dtype) {
  const DType* d = &dtype;
  while (d->is_extension()) d = &d->as_extension()->storage_dtype();
  return *d;
}

// A struct field's type; struct types are checked when they are read, so a
// field that does not resolve here is a broken invariant.
inline DType resolve_field(const FieldDType& field) { return tarnel_expect(field.value(), "field DType must be valid"); }

// Stops with the display of an error of kind Other.
[[noreturn]] inline void panic_other(std::string message) { tarnel_panic(TarnelError::other(std::move(message))); }

// Stops like an equality assertion: the message, then both sides.
[[noreturn]] void assert_eq_failed(std::string_view left, std::string_view right, std::string_view message = {});

}  // namespace tarnel::scalar_detail
