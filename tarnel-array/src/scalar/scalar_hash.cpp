#include "tarnel/array/scalar/scalar_hash.hpp"

namespace tarnel {

void ScalarValue::hash(Hasher& h) const { write_scalar_value(*this, h); }

// Nullability is left out: scalars that differ only in it hash alike.
void Scalar::hash(Hasher& h) const { write_scalar(*this, h); }

}  // namespace tarnel
