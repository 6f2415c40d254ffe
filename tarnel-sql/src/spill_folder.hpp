#pragma once
// Where DuckDB puts the blocks it spills: a folder of the process's own in
// the system's temporary folder (the settings', else /tmp), named as a temporary of
// this process (`.tn-spill.tmp-<pid>-<n>-<random>`). DuckDB's own default,
// `.tmp` in the working folder, is one that every process there shares,
// under the same names: they read and removed each other's spill files.
//
// The folder is made as DuckDB first spills, open to its owner only, and
// goes with its files as the database closes, or as an ending signal ends
// the process (temporary_folder.hpp); one that a process ended by SIGKILL
// left goes as a later database opens. Where it cannot be made, the
// statement that spills fails with one line naming it.

#include <duckdb.hpp>

#include <string>

#include "tarnel/sql/database_settings.hpp"

namespace tarnel::sql {

// A new database's spill folder, not made yet; the folders of gone
// processes beside it go first.
std::string new_spill_folder(const DatabaseSettings& settings);

// Serves `folder`'s paths in `db`, whose temp_directory it is: makes the
// folder when DuckDB asks for it, and removes it as the database closes.
void register_spill_folder(duckdb::DatabaseInstance& db, const std::string& folder);

}  // namespace tarnel::sql
