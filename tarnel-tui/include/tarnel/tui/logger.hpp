#pragma once

namespace tarnel::tui {

// Installs a logger writing to standard error, its level from SPDLOG_LEVEL
// (off when unset). Returns false when one was installed already.
bool init_logger();

}  // namespace tarnel::tui
