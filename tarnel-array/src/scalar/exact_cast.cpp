#include "tarnel/array/scalar/exact_cast.hpp"

#include "tarnel/array/scalar/ext_scalar.hpp"

namespace tarnel {

// The cast back is what tells a rounded value from an exact one: an integer
// cast checks its range, but a float one truncates or rounds silently. An
// extension result goes back through its storage, as it came.
std::optional<Scalar> cast_exactly(const Scalar& value, const DType& target) {
  TarnelResult<Scalar> cast = value.cast(target);
  if (!cast.ok()) return std::nullopt;
  if (value.is_null()) return std::move(cast).value();
  const bool through_storage = cast->dtype().is_extension() && !value.dtype().is_extension();
  const Scalar stored = through_storage ? cast->as_extension().to_storage_scalar() : *cast;
  const TarnelResult<Scalar> back = stored.cast(value.dtype());
  if (!back.ok() || !(*back == value)) return std::nullopt;
  return std::move(cast).value();
}

}  // namespace tarnel
