#include "tarnel/tui/error_report.hpp"

#include <fmt/format.h>

#include "tarnel/error/backtrace.hpp"

namespace tarnel::tui {
namespace {

// `text` with every line after the first indented by `indent` blanks.
std::string indent_continuations(std::string_view text, size_t indent) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

std::string trimmed_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

ErrorReport::ErrorReport(const TarnelError& error) {
  message_ = error.to_string();
  const Backtrace* own = error.backtrace();
  if (own != nullptr && own->status() == Backtrace::Status::Captured) {
    // The display ends with the error's backtrace block; the report prints it in its own section.
    const std::string block = "\nBacktrace:\n" + own->text();
    if (message_.ends_with(block)) message_.resize(message_.size() - block.size());
    backtrace_ = own->text();
  } else if (const std::unique_ptr<Backtrace> here = Backtrace::capture();
             here != nullptr && here->status() == Backtrace::Status::Captured) {
    backtrace_ = here->text();
  }
  // A wrapped error is its own first source, whose text the message already
  // holds: a cause is listed only when it says something the message does not.
  for (const ErrorSource* cause = error.source(); cause != nullptr; cause = cause->source()) {
    if (message_.find(cause->display()) == std::string::npos) causes_.push_back(cause->display());
  }
}

ErrorReport ErrorReport::from_message(std::string message) { return ErrorReport(std::move(message), {}, {}); }

ErrorReport ErrorReport::from_parts(std::string message, std::vector<std::string> causes, std::string backtrace) {
  return ErrorReport(std::move(message), std::move(causes), std::move(backtrace));
}

std::string ErrorReport::display() const {
  std::string out = message_;
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
      out += "\n    " + indent_continuations(causes_[0], 4);
    } else {
      for (size_t i = 0; i < causes_.size(); ++i) {
        out += fmt::format("\n{:>5}: {}", i, indent_continuations(causes_[i], 7));
      }
    }
  }
  const std::string backtrace = trimmed_end(backtrace_);
  if (!backtrace.empty()) out += "\n\nStack backtrace:\n" + backtrace;
  return out;
}

}  // namespace tarnel::tui
