#include "tarnel/array/scalar/exact_cast.hpp"

namespace tarnel {

// The cast back is what tells a rounded value from an exact one: an integer
// cast checks its range, but a float one truncates or rounds silently.
std::optional<Scalar> cast_exactly(const Scalar& value, const DType& target) {
  TarnelResult<Scalar> cast = value.cast(target);
  if (!cast.ok()) return std::nullopt;
  if (value.is_null()) return std::move(cast).value();
  const TarnelResult<Scalar> back = cast->cast(value.dtype());
  if (!back.ok() || !(*back == value)) return std::nullopt;
  return std::move(cast).value();
}

}  // namespace tarnel
