#pragma once
// JSON text written as it is made: pieces gather in a buffer of fixed size,
// handed to a sink each time it fills. The text is that of nlohmann's
// writer in its pretty form with invalid UTF-8 replaced, made terminal safe
// as `json_document_text` makes it, byte for byte; values of no simple kind
// go through that writer itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tarnel/error/result.hpp"

namespace tarnel::tui {

class JsonStream {
 public:
  // Takes each full buffer; the first failure stops the stream, whose later
  // text is dropped.
  using Sink = std::function<TarnelResult<void>(std::string_view)>;
  static constexpr size_t kBufferBytes = size_t{1} << 20;

  explicit JsonStream(Sink sink, size_t buffer_bytes = kBufferBytes);
  ~JsonStream();
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  // Text that is the document's own (braces, indentation, keys made once).
  void raw(std::string_view text);
  // A string's quoted, escaped form.
  void string(std::string_view text);
  // Bytes as a string of lowercase hexadecimal digits, two a byte.
  void hex_string(std::string_view bytes);
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void integer(int64_t value);
  void unsigned_integer(uint64_t value);
  // NaN and the infinities as null.
  void number(double value);
  // Any value in the pretty form, standing at an indentation of `indent`
  // blanks (its members and elements two further in).
  void value(const nlohmann::ordered_json& value, unsigned indent);

  // Hands on what the buffer holds; the stream's first failure, if any.
  TarnelResult<void> finish();
  bool failed() const { return !failure_.ok(); }

 private:
  class SerializerOutput;
  using Serializer = nlohmann::detail::serializer<nlohmann::ordered_json>;

  void flush();
  // Room for `bytes` (at most the buffer's size) at the buffer's end; what
  // is written there is kept by `commit` with the end of the written bytes.
  char* room(size_t bytes);
  void commit(const char* end) { used_ = static_cast<size_t>(end - buffer_.get()); }
  // Text of nlohmann's writer, its terminal controls escaped.
  void writer_text(std::string_view text);

  Sink sink_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  TarnelResult<void> failure_;
  std::string escaped_;  // a piece of the writer's text made terminal safe
  std::unique_ptr<Serializer> serializer_;
};

}  // namespace tarnel::tui
