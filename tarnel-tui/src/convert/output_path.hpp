#pragma once
// Where convert writes, and the check that it never writes over its input.

#include <string>

namespace tarnel::tui {

// The input path with the last extension of its file name replaced by
// "tarnel", or ".tarnel" appended when the name has none.
std::string tarnel_output_path(const std::string& input);

// Whether both paths name the same file (same device and inode). A path that
// does not exist names no file.
bool same_file(const std::string& a, const std::string& b);

}  // namespace tarnel::tui
