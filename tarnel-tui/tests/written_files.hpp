#pragma once
// What tests of the roads that write files plant at a target and read back.

#include <string>
#include <vector>

namespace tarnel::tui::testing {

// Every byte of the file at `path` (none when there is none).
std::string bytes_of(const std::string& path);

// A Unix socket bound at `path`; fails the test when it cannot be made.
void make_socket(const std::string& path);

// The names below `dir` (relative to it, sorted) that a writer makes on its
// way: DuckDB's `tmp_<name>` and the hidden temporaries `.….tmp-…`.
std::vector<std::string> leftovers_below(const std::string& dir);

}  // namespace tarnel::tui::testing
