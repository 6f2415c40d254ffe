#include "tarnel/array/dtype/ptype.hpp"

#include <fmt/format.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

void fmt_debug(DebugWriter& w, PType p) { w.unit(ptype_debug_name(p)); }

namespace ptype_detail {

void dispatch_mismatch(const char* what, PType p) {
  // A code outside the enum can only come from a cast that skipped
  // ptype_try_from_code, so print the raw code rather than a name.
  if (ptype_code(p) >= kPTypeCount) {
    tarnel_panic(TarnelError::assertion_failed(fmt::format("invalid PType code {}", ptype_code(p))));
  }
  tarnel_panic(TarnelError::assertion_failed(fmt::format("expected {}, got {}", what, ptype_name(p))));
}

}  // namespace ptype_detail
}  // namespace tarnel
