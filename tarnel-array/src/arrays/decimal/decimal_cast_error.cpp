/*
 * Finds out why one value failed a decimal cast by repeating the conversion in 256 bits and
 * reporting the first step that fails: the rescale, the target precision, then the target storage
 * width. The cast's row loop only flags a failure, and this runs once, for the row that ended it.
 */
#include "tarnel/array/arrays/decimal/decimal_cast_error.hpp"

#include <fmt/format.h>

#include "tarnel/array/scalar/decimal_value.hpp"

namespace tarnel {

// The exact steps of the value's conversion, in 256-bit arithmetic.
TarnelError decimal_cast_error(const i256& value, DecimalType target_storage, DecimalDType from, DecimalDType to) {
  TarnelResult<i256> rescaled = rescale_i256(value, from.scale(), to.scale());
  if (!rescaled.ok()) return std::move(rescaled).take_error();
  const DecimalValue wide{*rescaled};
  if (!wide.fits_in_precision(to.precision())) {
    return TarnelError::other(fmt::format("decimal value {} does not fit in precision of {}", wide.to_string(),
                                          to.to_string()));
  }
  // Relies on the storage enumerators counting up from 0 for 8 bits: 8 shifted left by 3 gives
  // i64.
  const std::string storage = fmt::format("i{}", 8u << static_cast<unsigned>(target_storage));
  if (!wide.to_width(target_storage)) {
    return TarnelError::other(
        fmt::format("decimal value cannot be represented as {} after casting to {}", storage, to.to_string()));
  }
  return TarnelError::other(fmt::format("decimal value cannot be represented as {} after casting from {} to {}",
                                        storage, from.to_string(), to.to_string()));
}

}  // namespace tarnel
