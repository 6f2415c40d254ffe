/*
 * Copies the settings out of the session while the guard is held, or gives default-constructed
 * ones when the session has none.
 */
#include "tarnel/sql/database_settings.hpp"

namespace tarnel::sql {

void DatabaseSettings::fmt_debug(DebugWriter& w) const {
  w.record("DatabaseSettings").field("temporary_folder", temporary_folder).finish();
}

DatabaseSettings database_settings(const TarnelSession& session) {
  if (auto guard = session.get_opt<DatabaseSettings>()) return **guard;
  return DatabaseSettings{};
}

}  // namespace tarnel::sql
