#include "tarnel/tui/error_report.hpp"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/error/backtrace.hpp"

namespace tarnel::tui {
namespace {

constexpr std::string_view kBlanks = " \t\r";

// A line of blanks and carets marks a column of the line above it; joined
// onto one line it would point at nothing.
bool is_column_marker(std::string_view line) {
  return line.find('^') != std::string_view::npos && line.find_first_not_of(" \t\r^") == std::string_view::npos;
}

// Appends the lines of `text` to `out` as one line: each line without its
// surrounding blanks, empty lines and column markers left out, the rest after
// ": " (or a blank, after a line that ends a sentence or a label already).
void append_on_one_line(std::string& out, std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos || is_column_marker(line)) continue;
    line = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
    if (!out.empty()) out += std::string_view(":.!?").find(out.back()) != std::string_view::npos ? " " : ": ";
    out += line;
  }
}

// A failed allocation is the whole story of a command that ran out of
// memory: the layers it passed through on its way out (the engine's label
// for a foreign exception, each wrapper's kind, the statement's line, the
// engine's stack when it failed inside its own error handling) say nothing
// of it. Only a failure the process remembers counts: a file's value or a
// statement may hold the same words.
void keep_only_a_failed_allocation(std::string& line) {
  static constexpr std::string_view kBefore = "memory allocation of ";
  static constexpr std::string_view kAfter = " bytes failed";
  const std::string_view text(line);
  const char* const text_end = text.data() + text.size();
  for (size_t at = text.find(kBefore); at != std::string_view::npos; at = text.find(kBefore, at + 1)) {
    std::size_t bytes = 0;
    const auto [past, error] = std::from_chars(text.data() + at + kBefore.size(), text_end, bytes);
    if (error == std::errc() && std::string_view(past, text_end).starts_with(kAfter) && allocation_of_failed(bytes)) {
      line = std::string(text.data() + at, past + kAfter.size());
      return;
    }
  }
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
    // The display holds the error's backtrace block, once for each error of
    // a context chain; the report prints it once, in its own section.
    const std::string block = "\nBacktrace:\n" + own->text();
    for (size_t at = message_.find(block); at != std::string::npos; at = message_.find(block, at)) {
      message_.erase(at, block.size());
    }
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
  std::string out;
  append_on_one_line(out, message_);
  for (const std::string& cause : causes_) append_on_one_line(out, cause);
  keep_only_a_failed_allocation(out);
  const std::string backtrace = trimmed_end(backtrace_);
  if (!backtrace.empty()) out += "\n\nStack backtrace:\n" + backtrace;
  return out;
}

}  // namespace tarnel::tui
