#include "tarnel/utils/f16.hpp"

#include <charconv>
#include <cmath>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

std::string f16::to_string() const {
  const float v = to_f32();
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Every f16 is at most 65504 in magnitude and at least 2^-24, so the fixed
  // form is short; shortest round-trip is taken at f32 precision.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return {buf, r.ptr};
}

void f16::fmt_debug(DebugWriter& w) const { w.write_float(to_f32()); }

}  // namespace tarnel
