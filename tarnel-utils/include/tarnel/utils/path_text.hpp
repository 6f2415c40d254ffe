#pragma once
// File paths as text. Paths come from the command line and from the file
// system, so a path that is not valid UTF-8 is an error for the caller to
// report, never a stop.

#include <filesystem>
#include <string>

#include "tarnel/error/error.hpp"

namespace tarnel {

TarnelResult<std::string> path_to_utf8(const std::filesystem::path& path);

}  // namespace tarnel
