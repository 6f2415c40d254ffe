#include "terminal_output.hpp"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "tarnel/utils/escape.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel::tui {

void print_text(std::FILE* stream, std::string_view text) {
  const std::string safe = terminal_text(text, TerminalLayout::Kept);
  std::fwrite(safe.data(), 1, safe.size(), stream);
  std::fflush(stream);
}

std::string json_document_text(const nlohmann::ordered_json& document) {
  const std::string dumped = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The writer escapes every control below U+0020 inside strings, so a raw
  // newline is the pretty form's own; the rest can only sit inside strings.
  std::string out;
  out.reserve(dumped.size() + 1);
  for (size_t pos = 0; pos < dumped.size();) {
    // Results are mostly ASCII, taken in runs.
    const size_t start = pos;
    while (pos < dumped.size() && static_cast<unsigned char>(dumped[pos]) < 0x7F) ++pos;
    out.append(dumped, start, pos - start);
    if (pos == dumped.size()) break;
    const size_t code_point_start = pos;
    const char32_t c = next_code_point(dumped, pos);
    if (is_terminal_control(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<uint32_t>(c));
    } else {
      out.append(dumped, code_point_start, pos - code_point_start);
    }
  }
  out += '\n';
  return out;
}

void print_json_document(std::FILE* stream, const nlohmann::ordered_json& document) {
  const std::string text = json_document_text(document);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace tarnel::tui
