#pragma once

#include <string_view>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

// Whether readers of serialized data turn an identifier that no registry knows
// into a foreign plug-in instead of failing.
struct UnknownPluginPolicy {
  static constexpr std::string_view type_path = "tarnel_session::UnknownPluginPolicy";

  bool allow_unknown = false;

  void fmt_debug(DebugWriter& w) const { w.record("UnknownPluginPolicy").field("allow_unknown", allow_unknown).finish(); }
};

}  // namespace tarnel
