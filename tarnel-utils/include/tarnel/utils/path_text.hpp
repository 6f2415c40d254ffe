#pragma once
// File paths as text. Paths come from the command line and from the file
// system, so a path that is not valid UTF-8 is an error for the caller to
// report, never a stop.

#include <filesystem>
#include <string>
#include <string_view>

#include "tarnel/error/error.hpp"

namespace tarnel {

TarnelResult<std::string> path_to_utf8(const std::filesystem::path& path);

// `path` with U+FFFD for each byte that starts no valid sequence, for text
// that must be UTF-8 (a SQL value): names what the file system names.
std::string path_to_utf8_lossy(std::string_view path);

}  // namespace tarnel
