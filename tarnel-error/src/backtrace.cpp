#include "tarnel/error/backtrace.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace tarnel {

bool backtrace_capture_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("TARNEL_BACKTRACE");
    const bool on = value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "full") == 0);
    if (on) {
      // The unwinder is loaded by the first backtrace: now, while memory
      // is left for it, not in a stop that ran out.
      void* frame = nullptr;
      ::backtrace(&frame, 1);
    }
    return on;
  }();
  return enabled;
}

std::unique_ptr<Backtrace> Backtrace::capture() {
  if (!backtrace_capture_enabled()) {
    return std::unique_ptr<Backtrace>(new Backtrace(Status::Disabled, "disabled backtrace"));
  }
  void* frames[128];
  int count = ::backtrace(frames, 128);
  if (count <= 0) {
    return std::unique_ptr<Backtrace>(new Backtrace(Status::Unsupported, "unsupported backtrace"));
  }
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    if (i > 1) text += '\n';
    text += fmt::format("{:4}: {}", i - 1, symbols != nullptr ? symbols[i] : "?");
  }
  std::free(symbols);
  return std::unique_ptr<Backtrace>(new Backtrace(Status::Captured, std::move(text)));
}

}  // namespace tarnel
