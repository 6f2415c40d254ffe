#pragma once
// While a command writes a temporary file beside its target, an ending
// signal (Ctrl-C, SIGTERM, SIGHUP) removes that file before the program ends
// by the signal, so an interrupted run leaves neither a partial target nor a
// hidden temporary behind.

#include <string>

namespace tarnel::tui {

class RemoveOnSignal {
 public:
  // Takes the ending signals over before the file exists: one that arrives
  // before `watch` names the file is held until then. One guard at a time.
  RemoveOnSignal();
  // Removes `path` when an ending signal arrives while the guard lives; a
  // signal held since the guard was made ends the program now.
  void watch(const std::string& path);
  // Puts back the handlers that were there before; a signal still held ends
  // the program by it.
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

}  // namespace tarnel::tui
