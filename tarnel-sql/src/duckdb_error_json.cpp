/*
 * Reads the object in one pass with a single cursor, `at`, which the helpers take by reference and
 * move past what they read. The main loop reads a key, a colon and a value in turn, keeps the last
 * value seen for each of the two keys it looks for and drops the others. Whitespace between
 * tokens, or a value that is not a string, gives none.
 */
#include "duckdb_error_json.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include <tarnel/utils/utf8.hpp>

namespace tarnel::sql {
namespace {

// The four hex digits at `at` of `json`, `at` moved past them.
std::optional<uint32_t> hex_digits(std::string_view json, size_t& at) {
  uint32_t code = 0;
  if (at + 4 > json.size()) return std::nullopt;
  const char* end = json.data() + at + 4;
  // `from_chars` stops at the first character that is no hex digit, so `00g1` leaves its pointer
  // short of `end` and is refused; `at` moves only on success.
  if (std::from_chars(json.data() + at, end, code, 16).ptr != end) return std::nullopt;
  at += 4;
  return code;
}

// One JSON string at `at` of `json`, `at` moved past it; none when there is
// none there.
std::optional<std::string> json_string(std::string_view json, size_t& at) {
  if (at >= json.size() || json[at] != '"') return std::nullopt;
  std::string text;
  for (++at; at < json.size();) {
    const char c = json[at++];
    if (c == '"') return text;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (at >= json.size()) return std::nullopt;
    switch (const char escaped = json[at++]) {
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'u': {
        std::optional<uint32_t> code = hex_digits(json, at);
        if (!code) return std::nullopt;
        // A pair of surrogates is one character.
        size_t past = at + 2;
        if (*code >= 0xD800 && *code < 0xDC00 && json.substr(at, 2) == "\\u") {
          // Read through `past`, so that when the second escape is no low surrogate `at` still
          // stands before it and the loop reads it as a character of its own.
          const std::optional<uint32_t> low = hex_digits(json, past);
          if (low && *low >= 0xDC00 && *low < 0xE000) {
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            at = past;
          }
        }
        append_utf8(text, static_cast<char32_t>(*code));
        break;
      }
      default: text += escaped; break;  // '"', '\\', '/'
    }
  }
  // The input ended before the closing quote.
  return std::nullopt;
}

}  // namespace

std::optional<duckdb::ErrorData> error_of_json(std::string_view json) {
  std::optional<std::string> type;
  std::optional<std::string> message;
  size_t at = 0;
  if (json.empty() || json[at++] != '{') return std::nullopt;
  while (at < json.size() && json[at] != '}') {
    std::optional<std::string> key = json_string(json, at);
    if (!key || at >= json.size() || json[at++] != ':') return std::nullopt;
    std::optional<std::string> value = json_string(json, at);
    if (!value) return std::nullopt;
    if (*key == "exception_type") {
      type = std::move(value);
    } else if (*key == "exception_message") {
      message = std::move(value);
    }
    if (at < json.size() && json[at] == ',') ++at;
  }
  if (!type || !message) return std::nullopt;
  return duckdb::ErrorData(duckdb::Exception::StringToExceptionType(*type), *message);
}

}  // namespace tarnel::sql
