#pragma once
// `LayoutSettings`: switches of the layout writers, a session variable. The
// program fills it from its environment at start-up; a session without it
// uses the defaults. The limits of reading a layout tree are the process's
// (`layout_parse_limits`, serde.hpp).

#include <cstdint>
#include <string_view>

#include <tarnel/session/session.hpp>
#include <tarnel/utils/debug.hpp>

namespace tarnel {

struct LayoutSettings {
  static constexpr std::string_view type_path = "tarnel_layout::settings::LayoutSettings";
  // Flat layouts keep their array tree inline in their metadata.
  bool inline_array_node = false;

  void fmt_debug(DebugWriter& w) const;
};

// The session's settings, or the defaults when it has none.
LayoutSettings layout_settings(const TarnelSession& session);

}  // namespace tarnel
