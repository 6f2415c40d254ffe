/*
 * Renders numbers, quoted text and nested records, tuples and lists in a debug notation. Output
 * goes through `DebugWriter::write`, which inserts the indentation at line starts. The record,
 * tuple and list helpers expect a begin call, the value, an end call and one final `finish`; a
 * flag for "something was written" picks the opener or the separator. In alternate mode each entry
 * gets its own indented line.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "escape_text.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kIndent = "    ";

// Shortest round-trip digits; plain notation for magnitudes in [1e-4, 1e16)
// and zero, always with a fractional part, exponent notation outside.
template <class F>
std::string float_debug(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const F magnitude = std::fabs(v);
  if (magnitude == 0 || (magnitude >= F(1e-4) && magnitude < F(1e16))) {
    // The range test keeps the fixed form short enough for `buf`. A whole number comes out without
    // a point, so 3 becomes "3.0" below.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = s.find('e');
  // `to_chars` writes the exponent with a sign and at least two digits. The plus and the leading
  // zeros are dropped: "1e+16" becomes "1e16" and "1.5e-07" becomes "1.5e-7".
  std::string out(s.substr(0, e + 1));
  std::string_view exponent = s.substr(e + 1);
  if (exponent.front() == '+') exponent.remove_prefix(1);
  bool negative = false;
  if (exponent.front() == '-') {
    negative = true;
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  if (negative) out += '-';
  out += exponent;
  return out;
}

std::string u128_decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  // Digits come out lowest first, hence the reversed copy at the end.
  while (v != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

std::string u128_hex(unsigned __int128 v) {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  const auto low = static_cast<std::uint64_t>(v);
  if (high == 0) return fmt::format("{:x}", low);
  // The low half is padded to 16 digits, or its leading zeros would vanish: 2^64 is a 1 followed
  // by 16 zeros.
  return fmt::format("{:x}{:016x}", high, low);
}

}  // namespace

void DebugWriter::write(std::string_view text) {
  debug_detail::Sink& s = *sink_;
  while (!text.empty()) {
    // Indentation is written only when text follows a newline, not with the newline itself. A
    // `pop_indent` between the two therefore still applies to the closing bracket.
    if (s.on_newline) {
      for (unsigned i = 0; i < s.indent; ++i) s.out->append(kIndent);
    }
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    s.out->append(text.substr(0, len));
    s.on_newline = nl != std::string_view::npos;
    text.remove_prefix(len);
  }
}

void DebugWriter::write_integer(std::int64_t v) {
  if (options_.hex) {
    // Negative values show their two's complement pattern: -1 gives sixteen f digits.
    write(fmt::format("{:x}", static_cast<std::uint64_t>(v)));
  } else {
    write(fmt::format("{}", v));
  }
}

void DebugWriter::write_integer(std::uint64_t v) {
  write(options_.hex ? fmt::format("{:x}", v) : fmt::format("{}", v));
}

void DebugWriter::write_integer(__int128 v) {
  const auto bits = static_cast<unsigned __int128>(v);
  if (options_.hex) {
    write(u128_hex(bits));
  } else if (v < 0) {
    write('-');
    // Negating in unsigned arithmetic also covers -2^127, whose magnitude does not fit the signed
    // type.
    write(u128_decimal(~bits + 1));
  } else {
    write(u128_decimal(bits));
  }
}

void DebugWriter::write_integer(unsigned __int128 v) {
  write(options_.hex ? u128_hex(v) : u128_decimal(v));
}

void DebugWriter::write_float(double v) { write(float_debug(v)); }

void DebugWriter::write_float(float v) { write(float_debug(v)); }

void DebugWriter::write_quoted(std::string_view text) {
  std::string s = "\"";
  // Newlines are escaped here, so `write` cannot put indentation inside the quotes.
  escape_detail::append_escaped(s, text, escape_detail::Quotes::Double);
  s += '"';
  write(s);
}

void DebugWriter::write_quoted_char(char32_t c) {
  std::string s = "'";
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    s += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    // Passing true for `first` escapes a combining mark, which would otherwise attach to the
    // opening quote.
    escape_detail::append_escaped_char(s, c, true, escape_detail::Quotes::Single);
  }
  s += '\'';
  write(s);
}

// The opening brace waits for the first field, so a record without fields prints no braces. The
// compact form reads " { a: 1, b: 2 }".
void DebugRecord::begin_field(std::string_view name) {
  if (w_->alternate()) {
    if (!has_fields_) {
      w_->write(" {\n");
      w_->push_indent();
    }
  } else {
    w_->write(has_fields_ ? ", " : " { ");
  }
  has_fields_ = true;
  w_->write(name);
  w_->write(": ");
}

void DebugRecord::end_field() {
  if (w_->alternate()) w_->write(",\n");
}

void DebugRecord::finish() {
  if (!has_fields_) return;
  if (w_->alternate()) {
    // The last field ended its line, so the indent must drop before the brace is written.
    w_->pop_indent();
    w_->write('}');
  } else {
    w_->write(" }");
  }
}

void DebugTuple::begin_field() {
  if (w_->alternate()) {
    if (!has_fields_) {
      w_->write("(\n");
      w_->push_indent();
    }
  } else {
    w_->write(has_fields_ ? ", " : "(");
  }
  has_fields_ = true;
}

void DebugTuple::end_field() {
  if (w_->alternate()) w_->write(",\n");
}

void DebugTuple::finish() {
  // As with records, no fields means no brackets at all.
  if (!has_fields_) return;
  if (w_->alternate()) w_->pop_indent();
  w_->write(')');
}

void DebugList::begin_entry() {
  if (w_->alternate()) {
    if (!has_entries_) {
      w_->write('\n');
      w_->push_indent();
    }
  } else if (has_entries_) {
    w_->write(", ");
  }
  has_entries_ = true;
}

void DebugList::end_entry() {
  if (w_->alternate()) w_->write(",\n");
}

// Unlike the other two, a list gets its closing bracket even when empty; the opening one must
// already have been written.
void DebugList::finish() {
  if (has_entries_ && w_->alternate()) w_->pop_indent();
  w_->write(']');
}

}  // namespace tarnel
