#pragma once
// `ErrorReport`: what leaves a failed command, printed after "Error: " on one
// line: the error's message and the chain of errors that caused it; then the
// stack where it was reported, when backtraces are switched on.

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

  // The message and then each cause, on one line: a script reads a failure
  // from the one line it ends with, so a wrapped error's own lines are
  // joined with ": ". Then a blank line, "Stack backtrace:" and the
  // backtrace, when one was captured.
  std::string display() const;

 private:
  ErrorReport(std::string message, std::vector<std::string> causes, std::string backtrace)
      : message_(std::move(message)), causes_(std::move(causes)), backtrace_(std::move(backtrace)) {}
  std::string message_;
  std::vector<std::string> causes_;
  std::string backtrace_;
};

}  // namespace tarnel::tui
