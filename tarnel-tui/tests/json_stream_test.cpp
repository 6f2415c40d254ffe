// The query command's streamed JSON against nlohmann's writer as the
// command used it whole: strings of every kind of byte (bytes that are not
// UTF-8 too, which DuckDB rarely lets through), numbers, nested values, each
// in buffers small enough that every piece crosses one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "query/json_stream.hpp"
#include "terminal_output.hpp"

namespace tarnel::tui {
namespace {

// What the whole-document writer made of `value` alone, without its newline.
std::string written_whole(const nlohmann::ordered_json& value) {
  std::string text = json_document_text(value);
  text.pop_back();
  return text;
}

// What a stream with a buffer of `buffer` bytes hands on of `write`.
template <class Write>
std::string streamed(size_t buffer, Write write) {
  std::string out;
  JsonStream stream(
      [&](std::string_view piece) {
        EXPECT_LE(piece.size(), std::max<size_t>(buffer, 64));
        out += piece;
        return TarnelResult<void>();
      },
      buffer);
  write(stream);
  EXPECT_TRUE(stream.finish().ok());
  return out;
}

constexpr size_t kBuffers[] = {1, 64, 100, JsonStream::kBufferBytes};

TEST(JsonStream, StringsAsTheWriterEscapesThem) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "q\"b\\s/",
      std::string("\x00\x01\b\t\n\v\f\r\x1b\x1f", 10),
      "del\x7f c1\xc2\x80\xc2\x85\xc2\x9f nbsp\xc2\xa0 seps\xe2\x80\xa8\xe2\x80\xa9 end",
      "é€😀 mixed ascii",
      // Not UTF-8: a stray byte, a cut sequence (inside and at the end), a
      // surrogate, an overlong form, past U+10FFFF, a lone continuation.
      "a\xff" "b",
      "cut\xe2\x82z",
      "end\xe2\x82",
      "\xed\xa0\x80sur",
      "\xc0\xaf over",
      "\xf4\x90\x80\x80 big",
      "\x80\x80 lone",
      "mix\xff\x7f\xc2\x85\xe2\x80\xa8",
      std::string(300, 'x') + "\xc3\xa9" + std::string(70, '"') + "\xe2\x80\xa8" + std::string(90, 'y'),
  };
  for (const std::string& text : texts) {
    const std::string expected = written_whole(text);
    for (size_t buffer : kBuffers) {
      EXPECT_EQ(streamed(buffer, [&](JsonStream& s) { s.string(text); }), expected) << text << ", buffer " << buffer;
    }
  }
}

TEST(JsonStream, NumbersAsTheWriterPrintsThem) {
  const double doubles[] = {0.0, -0.0, 1.0, 1.5, 0.1, 1e16, 1.5e-7, 2.5e300, -123456.789, 5e-324,
                            std::numeric_limits<double>::max(), std::nan(""),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            static_cast<double>(0.1f)};
  for (double d : doubles) {
    const nlohmann::ordered_json value = std::isfinite(d) ? nlohmann::ordered_json(d) : nlohmann::ordered_json(nullptr);
    EXPECT_EQ(streamed(64, [&](JsonStream& s) { s.number(d); }), written_whole(value)) << d;
  }
  const int64_t integers[] = {0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  for (int64_t i : integers) EXPECT_EQ(streamed(64, [&](JsonStream& s) { s.integer(i); }), written_whole(i));
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(streamed(64, [&](JsonStream& s) { s.unsigned_integer(top); }), written_whole(top));
}

TEST(JsonStream, NestedValuesAtTheirIndentation) {
  const auto value = nlohmann::ordered_json::parse(R"({"a":[1,[],{},[null,"\u007f"]],"b":{"c":{"d":2.5}}})");
  nlohmann::ordered_json document;
  document["k"] = value;
  const std::string whole = written_whole(document);
  for (size_t buffer : kBuffers) {
    EXPECT_EQ(streamed(buffer,
                       [&](JsonStream& s) {
                         s.raw("{\n  \"k\": ");
                         s.value(value, 2);
                         s.raw("\n}");
                       }),
              whole);
  }
}

TEST(JsonStream, HexOfBytesAcrossBuffers) {
  const std::string bytes = std::string("\x00\xab\xff", 3) + std::string(200, '\x10');
  std::string hex = "\"00abff";
  for (int i = 0; i < 200; ++i) hex += "10";
  hex += "\"";
  for (size_t buffer : kBuffers) EXPECT_EQ(streamed(buffer, [&](JsonStream& s) { s.hex_string(bytes); }), hex);
}

// The sink's first failure ends the stream: later text is dropped and the
// failure is what it finishes with.
TEST(JsonStream, TheFirstFailedWriteStopsIt) {
  int calls = 0;
  JsonStream stream(
      [&](std::string_view) -> TarnelResult<void> {
        ++calls;
        return TarnelError::other(std::string(calls == 1 ? "first" : "later"));
      },
      64);
  stream.raw(std::string(200, 'x'));
  EXPECT_TRUE(stream.failed());
  stream.raw(std::string(200, 'y'));
  const TarnelResult<void> finished = stream.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_NE(finished.error().to_string().find("first"), std::string::npos) << finished.error().to_string();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tarnel::tui
