#pragma once
// The report of a failed decimal-to-decimal cast. A cast kernel that rejects
// a value stops at the first one and asks this routine, once, why: it redoes
// that value's conversion exactly in 256-bit arithmetic and names the first
// step that fails (the rescale, the target precision, or the storage type
// `target_storage` of the kernel). It never reports success: a value that
// converts exactly still gets a general error.

#include "tarnel/array/dtype/decimal.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/utils/i256.hpp"

namespace tarnel {

[[gnu::cold]] TarnelError decimal_cast_error(const i256& value, DecimalType target_storage, DecimalDType from,
                                             DecimalDType to);

}  // namespace tarnel
