#include "terminal_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "tarnel/utils/escape.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel::tui {

namespace {

TarnelError standard_output_error(int error) { return TarnelError::from_io(error, "writing to standard output"); }

// An inherited non-blocking descriptor (a pipe shared with a parent that set
// it so) is full, not failed: wait until it takes bytes again.
bool wait_until_writable() {
  struct pollfd descriptor {STDOUT_FILENO, POLLOUT, 0};
  while (::poll(&descriptor, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

TarnelResult<void> write_standard_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable()) continue;
    return standard_output_error(errno);
  }
  return {};
}

TarnelResult<void> flush_standard_output() {
  if (std::fflush(stdout) != 0) return standard_output_error(errno);
  return {};
}

TarnelResult<void> print_text(std::string_view text) {
  return write_standard_output(terminal_text(text, TerminalLayout::Kept));
}

void write_standard_error(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

void print_to_stderr(std::string_view text) { write_standard_error(terminal_text(text, TerminalLayout::Kept)); }

void append_terminal_safe_json(std::string& out, std::string_view json) {
  // The writer escapes every control below U+0020 inside strings, so a raw
  // newline is the pretty form's own; the rest can only sit inside strings.
  for (size_t pos = 0; pos < json.size();) {
    // Results are mostly ASCII, taken in runs.
    const size_t start = pos;
    while (pos < json.size() && static_cast<unsigned char>(json[pos]) < 0x7F) ++pos;
    out.append(json, start, pos - start);
    if (pos == json.size()) break;
    const size_t code_point_start = pos;
    const char32_t c = next_code_point(json, pos);
    if (is_terminal_control(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<uint32_t>(c));
    } else {
      out.append(json, code_point_start, pos - code_point_start);
    }
  }
}

std::string json_document_text(const nlohmann::ordered_json& document) {
  const std::string dumped = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size() + 1);
  append_terminal_safe_json(out, dumped);
  out += '\n';
  return out;
}

TarnelResult<void> print_json_document(const nlohmann::ordered_json& document) {
  return write_standard_output(json_document_text(document));
}

}  // namespace tarnel::tui
