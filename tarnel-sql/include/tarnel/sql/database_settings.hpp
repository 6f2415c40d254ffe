#pragma once
// `DatabaseSettings`: what every DuckDB database this program opens takes
// from the program's start-up, a session variable. The program fills it
// from its environment as it starts; a session without it, and a caller
// that gives none, use the defaults.

#include <string>
#include <string_view>

#include <tarnel/session/session.hpp>
#include <tarnel/utils/debug.hpp>

namespace tarnel::sql {

struct DatabaseSettings {
  static constexpr std::string_view type_path = "tarnel_sql::DatabaseSettings";
  // The system's temporary folder, in which each database has its folder
  // of spill files: TMPDIR as the program found it. Empty for /tmp; a
  // relative one is the working folder's.
  std::string temporary_folder;

  void fmt_debug(DebugWriter& w) const;
};

// The session's settings, or the defaults when it has none.
DatabaseSettings database_settings(const TarnelSession& session);

}  // namespace tarnel::sql
