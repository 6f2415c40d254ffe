#pragma once
// Backtraces that errors capture when they are made. Capture is switched on by
// the environment variable TARNEL_BACKTRACE ("1" or "full"), read once per
// process; otherwise a backtrace only records that it was disabled.

#include <memory>
#include <string>

namespace tarnel {

class Backtrace {
 public:
  enum class Status { Unsupported, Disabled, Captured };

  // Captures the calling thread's stack when capture is enabled.
  static std::unique_ptr<Backtrace> capture();

  Status status() const { return status_; }
  // "disabled backtrace", "unsupported backtrace", or the frames, one a line.
  const std::string& text() const { return text_; }

 private:
  Backtrace(Status status, std::string text) : status_(status), text_(std::move(text)) {}
  Status status_;
  std::string text_;
};

// Whether this process captures backtraces (decided once, on the first
// call). A stop then writes its stack after its report, unless the report is
// an error's display, which holds the error's own.
bool backtrace_capture_enabled();

}  // namespace tarnel
