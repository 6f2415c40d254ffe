#pragma once
// Why the name of a file being written no longer gives that file: it was
// removed, with its folder or alone, or something else took the name.

#include <string>

#include <tarnel/error/error.hpp>

namespace tarnel::io_detail {

// "{shown}: the folder of the file being written was removed", "…: the file
// being written was removed" or "…: the file being written was replaced",
// after what is at `path` now.
TarnelError written_file_lost(const std::string& shown, const std::string& path);

}  // namespace tarnel::io_detail
