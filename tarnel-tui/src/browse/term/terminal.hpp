#pragma once
// The console in full-screen mode: raw input, the alternate screen, a hidden
// cursor. Every way out gives the console back as it was: the destructor,
// and, while a terminal is open, the stop hook, which a stop (an uncaught
// exception's too) and every signal that ends the program run before they
// end it; it then runs the hook it replaced.

#include <memory>
#include <string_view>

#include "tarnel/error/error.hpp"
#include "browse/term/cell_buffer.hpp"

namespace tarnel::tui::browse {

class Terminal {
 public:
  // Fails with "failed to initialize terminal" and the cause when standard
  // input or output is not a terminal.
  static TarnelResult<std::unique_ptr<Terminal>> open();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Columns and rows now.
  Rect size() const;
  // Becomes readable (one byte per signal) when the console is resized.
  int resize_fd() const;
  int input_fd() const { return 0; }

  // Draws `frame`, writing only what changed since the last draw; a change
  // of size repaints.
  TarnelResult<void> draw(const CellBuffer& frame);

 private:
  Terminal() = default;
  CellBuffer previous_;
};

// Writes all of `bytes` to standard output.
TarnelResult<void> write_stdout(std::string_view bytes);

}  // namespace tarnel::tui::browse
