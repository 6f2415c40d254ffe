/*
 * Small helpers for expression rules: a fixed list of trivial functions, matched by interned id,
 * and the unwrapping of variant scalars.
 */
#include "tarnel/array/expr/utilities.hpp"

#include "tarnel/array/scalar/variant_scalar.hpp"

namespace tarnel {

bool is_trivial_scalar_fn(Id id) {
  static constinit IdCell byte_length{"tarnel.byte_length"};
  static constinit IdCell ext_storage{"tarnel.ext.storage"};
  static constinit IdCell get_item{"tarnel.get_item"};
  static constinit IdCell literal{"tarnel.literal"};
  return id == Id::intern_static(byte_length) || id == Id::intern_static(ext_storage) ||
         id == Id::intern_static(get_item) || id == Id::intern_static(literal);
}

// A scalar that is not a variant comes back unchanged, and a variant without a value gives none.
// Only one layer is removed.
std::optional<Scalar> strip_variant(Scalar scalar) {
  if (!scalar.dtype().is_variant()) return scalar;
  const Scalar* inner = scalar.as_variant().value();
  if (inner == nullptr) return std::nullopt;
  return *inner;
}

}  // namespace tarnel
