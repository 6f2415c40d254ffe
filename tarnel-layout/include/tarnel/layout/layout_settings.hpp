#pragma once
// `LayoutSettings`: limits and switches of the layout readers and writers, a
// session variable. The program fills it from its environment at start-up;
// a session without it uses the defaults.

#include <cstdint>
#include <string_view>

#include <tarnel/flatbuffers/verifier.hpp>
#include <tarnel/session/session.hpp>
#include <tarnel/utils/debug.hpp>

namespace tarnel {

struct LayoutSettings {
  static constexpr std::string_view type_path = "tarnel_layout::settings::LayoutSettings";
  static constexpr uint64_t kDefaultMaxDepth = 64;
  static constexpr uint64_t kDefaultMaxTables = 1'000'000;

  // Verification limits of a layout flatbuffer.
  uint64_t max_depth = kDefaultMaxDepth;
  uint64_t max_tables = kDefaultMaxTables;
  // Flat layouts keep their array tree inline in their metadata.
  bool inline_array_node = false;

  // The verifier options these limits give.
  fb::VerifierOptions parse_limits() const;
  void fmt_debug(DebugWriter& w) const;
};

// The session's settings, or the defaults when it has none.
LayoutSettings layout_settings(const TarnelSession& session);

}  // namespace tarnel
