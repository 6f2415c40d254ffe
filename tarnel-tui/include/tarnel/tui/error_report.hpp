#pragma once
// `ErrorReport`: what leaves a failed command, printed after "Error: ".

#include <string>

#include "tarnel/error/error.hpp"

namespace tarnel::tui {

class ErrorReport {
 public:
  // A report holding a Tarnel error: its display form, context chain included.
  ErrorReport(const TarnelError& error) : display_(error.to_string()) {}  // NOLINT: implicit by design
  // A report made from a bare message.
  static ErrorReport from_message(std::string message) { return ErrorReport(std::move(message)); }

  const std::string& display() const { return display_; }

 private:
  explicit ErrorReport(std::string display) : display_(std::move(display)) {}
  std::string display_;
};

}  // namespace tarnel::tui
