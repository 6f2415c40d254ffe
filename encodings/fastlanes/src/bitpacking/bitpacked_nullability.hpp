#pragma once
// A bit-packed array under another nullability of its own type, for both
// forms of the cast.

#include <optional>

#include <tarnel/array/validity/validity.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

// The packed blocks of `array` under `validity`, already of `target`'s
// nullability. The patch values share the array's type, so they take the
// new nullability too (else the result is refused when written); none where
// that would take decoding them, since a lazy cast could not be written out.
TarnelResult<std::optional<ArrayRef>> bitpacked_with_nullability(const BitPackedArray& array, Validity validity,
                                                                 const DType& target);

}  // namespace tarnel::fastlanes
