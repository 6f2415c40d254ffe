#pragma once
// Opening a Tarnel file for the commands, on the session's runtime.

#include <string>

#include "tarnel/file/open/tarnel_file.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel::tui {

TarnelResult<TarnelFile> open_tarnel_file(const TarnelSession& session, const std::string& path);

}  // namespace tarnel::tui
