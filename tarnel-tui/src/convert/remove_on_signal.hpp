#pragma once
// While a command writes a temporary file beside its target, an ending
// signal (Ctrl-C, SIGTERM, SIGHUP) removes that file before the program ends
// by the signal, so an interrupted run leaves neither a partial target nor a
// hidden temporary behind.

#include <string>

namespace tarnel::tui {

class RemoveOnSignal {
 public:
  // Removes `path` when an ending signal arrives while the guard lives. One
  // guard at a time.
  explicit RemoveOnSignal(const std::string& path);
  // Puts back the handlers that were there before.
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

}  // namespace tarnel::tui
