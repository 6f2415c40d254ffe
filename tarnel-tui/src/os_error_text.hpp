#pragma once
// The operating system's text for an errno value, as every report of this
// program shows it: "No such file or directory (os error 2)".

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace tarnel::tui {

inline std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace tarnel::tui
