/*
 * Gathers JSON text in one buffer and hands it to the sink when room runs out. Simple values are
 * formatted straight into the buffer; others go through nlohmann's serializer, whose output
 * adapter calls back into `writer_text`, so both kinds keep their order. The first sink failure is
 * kept, and later text is dropped without a further call. Writing must end with `finish`, as the
 * destructor hands on nothing.
 */
#include "query/json_stream.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tarnel/utils/escape.hpp"
#include "tarnel/utils/utf8.hpp"
#include "terminal_output.hpp"

namespace tarnel::tui {

// nlohmann's writer writes into the stream, through the terminal-safe pass.
class JsonStream::SerializerOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit SerializerOutput(JsonStream& stream) : stream_(stream) {}
  void write_character(char c) override { stream_.writer_text(std::string_view(&c, 1)); }
  void write_characters(const char* s, std::size_t length) override {
    stream_.writer_text(std::string_view(s, length));
  }

 private:
  JsonStream& stream_;
};

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A byte that a string holds as it is: printable ASCII but the quote and
// the backslash.
bool plain_byte(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

// The escape nlohmann's writer gives a byte below 0x80 that is not plain.
std::string_view ascii_escape(unsigned char b, char (&spare)[7]) {
  switch (b) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: break;
  }
  spare[0] = '\\';
  spare[1] = 'u';
  spare[2] = '0';
  spare[3] = '0';
  spare[4] = kHexDigits[b >> 4];
  spare[5] = kHexDigits[b & 15];
  return std::string_view(spare, 6);
}

}  // namespace

// The floor of 64 bytes is the largest room a fixed-size value asks for, in `number`.
JsonStream::JsonStream(Sink sink, size_t buffer_bytes)
    : sink_(std::move(sink)), capacity_(std::max<size_t>(buffer_bytes, 64)), buffer_(new char[capacity_]) {
  serializer_ = std::make_unique<Serializer>(std::make_shared<SerializerOutput>(*this), ' ',
                                             nlohmann::ordered_json::error_handler_t::replace);
}

JsonStream::~JsonStream() = default;

void JsonStream::flush() {
  if (used_ > 0 && failure_.ok()) failure_ = sink_(std::string_view(buffer_.get(), used_));
  // The buffer empties even after a failure, or the loop in `raw` would never find room and never
  // end.
  used_ = 0;
}

char* JsonStream::room(size_t bytes) {
  // A flush frees the whole buffer, so a request up to `capacity_` then fits. Nothing counts as
  // written until `commit`.
  if (capacity_ - used_ < bytes) flush();
  return buffer_.get() + used_;
}

void JsonStream::raw(std::string_view text) {
  while (!text.empty()) {
    if (used_ == capacity_) flush();
    const size_t n = std::min(text.size(), capacity_ - used_);
    std::memcpy(buffer_.get() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

void JsonStream::writer_text(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x7F; })) {
    raw(text);
    return;
  }
  escaped_.clear();
  append_terminal_safe_json(escaped_, text);
  raw(escaped_);
}

void JsonStream::string(std::string_view text) {
  if (validate_utf8(text).has_value()) {
    // Bytes that are not UTF-8 are replaced as nlohmann's writer replaces them.
    serializer_->dump(nlohmann::ordered_json(std::string(text)), true, false, 2);
    return;
  }
  raw("\"");
  char spare[7];
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    while (pos < text.size() && plain_byte(static_cast<unsigned char>(text[pos]))) ++pos;
    raw(text.substr(start, pos - start));
    if (pos == text.size()) break;
    const auto b = static_cast<unsigned char>(text[pos]);
    // DEL (0x7F) is left to the code point branch, along with everything above ASCII.
    if (b < 0x7F) {
      raw(ascii_escape(b, spare));
      ++pos;
      continue;
    }
    const size_t code_point_start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_terminal_control(c)) {
      char* at = room(6);
      at[0] = '\\';
      at[1] = 'u';
      // Four hexadecimal digits, highest first: for 0x85 the shifts 12, 8, 4 and 0 give 0085.
      for (int shift = 12, i = 2; shift >= 0; shift -= 4, ++i) at[i] = kHexDigits[(c >> shift) & 15];
      commit(at + 6);
    } else {
      raw(text.substr(code_point_start, pos - code_point_start));
    }
  }
  raw("\"");
}

void JsonStream::hex_string(std::string_view bytes) {
  raw("\"");
  for (size_t pos = 0; pos < bytes.size();) {
    // Each byte becomes two digits, so a turn takes at most half the buffer: 32 bytes of a 64-byte
    // one.
    const size_t n = std::min(bytes.size() - pos, capacity_ / 2);
    char* at = room(n * 2);
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(bytes[pos + i]);
      *at++ = kHexDigits[b >> 4];
      *at++ = kHexDigits[b & 15];
    }
    commit(at);
    pos += n;
  }
  raw("\"");
}

void JsonStream::integer(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char* at = room(24);
  commit(std::to_chars(at, at + 24, value).ptr);
}

void JsonStream::unsigned_integer(uint64_t value) {
  char* at = room(24);
  commit(std::to_chars(at, at + 24, value).ptr);
}

void JsonStream::number(double value) {
  if (!std::isfinite(value)) {
    raw("null");
    return;
  }
  // nlohmann's own shortest form, which reads back to the same double.
  char* at = room(64);
  commit(nlohmann::detail::to_chars(at, at + 64, value));
}

void JsonStream::value(const nlohmann::ordered_json& value, unsigned indent) {
  // Pretty form, non-ASCII text left unescaped, two blanks a level.
  serializer_->dump(value, true, false, 2, indent);
}

TarnelResult<void> JsonStream::finish() {
  flush();
  // The failure is moved out, so this has to be the last call on the stream.
  return std::move(failure_);
}

}  // namespace tarnel::tui
