#pragma once
// `ErrorReport`: what leaves a failed command, printed after "Error: ": the
// error's message, the chain of errors that caused it, and the stack where it
// was reported when backtraces are switched on.

#include <string>
#include <vector>

#include "tarnel/error/error.hpp"

namespace tarnel::tui {

class ErrorReport {
 public:
  // A report holding a Tarnel error: its display form (context chain
  // included), its causes, and its backtrace or, when it has none, one
  // captured here.
  ErrorReport(const TarnelError& error);  // NOLINT: implicit by design
  // A report made from a bare message.
  static ErrorReport from_message(std::string message);
  // A report of given parts; an empty backtrace stands for none captured.
  static ErrorReport from_parts(std::string message, std::vector<std::string> causes, std::string backtrace);

  // The message; then a blank line, "Caused by:" and the causes, one a line
  // (numbered from 0 when there are several); then a blank line,
  // "Stack backtrace:" and the backtrace, when one was captured.
  std::string display() const;

  // The same report, which the command has written in its own words
  // already: it fails the command without being written again.
  ErrorReport written_by_command() && {
    written_ = true;
    return std::move(*this);
  }
  bool is_written_by_command() const { return written_; }

 private:
  ErrorReport(std::string message, std::vector<std::string> causes, std::string backtrace)
      : message_(std::move(message)), causes_(std::move(causes)), backtrace_(std::move(backtrace)) {}
  std::string message_;
  std::vector<std::string> causes_;
  std::string backtrace_;
  bool written_ = false;
};

}  // namespace tarnel::tui
