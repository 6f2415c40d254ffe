/*
 * Checks text held in a byte buffer, which must be valid UTF-8 from the moment it is made. Text
 * enters either as a slice, whose bytes are copied, or as an existing buffer, whose memory is
 * kept. Both ways return an error for bad bytes instead of stopping.
 */
#include "tarnel/buffer/buffer_string.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

TEST(BufferString, FromSliceCopiesValidText) {
  // The two escaped bytes encode one character, so the text has five characters while len reports
  // six bytes.
  const std::string text = "h\xC3\xA9llo";
  TarnelResult<BufferString> s = BufferString::try_from_slice(text);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->as_str(), text);
  EXPECT_NE(s->inner().data(), reinterpret_cast<const uint8_t*>(text.data()));
  EXPECT_EQ(s->inner().alignment(), Alignment(1));
  EXPECT_EQ(s->len(), 6u);
}

TEST(BufferString, EmptyTextIsValid) {
  // A default string_view has a null pointer and no length, and must be accepted like any other
  // empty text.
  TarnelResult<BufferString> s = BufferString::try_from_slice(std::string_view());
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->is_empty());
  EXPECT_EQ(s->as_str(), "");
  EXPECT_EQ(s->inner().alignment(), Alignment(1));
}

TEST(BufferString, InvalidTextIsAnErrorNamingTheIndex) {
  TarnelResult<BufferString> bad = BufferString::try_from_slice(std::string_view("ab\xFF"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Other);
  EXPECT_EQ(bad.error().to_string(), "Other error: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 2");
  // 0xC3 opens a two-byte sequence that the end of the text cuts short, which is reported
  // differently from 0xFF, a byte that UTF-8 never uses.
  TarnelResult<BufferString> cut = BufferString::try_from_slice(std::string_view("ab\xC3"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().to_string(), "Other error: invalid utf-8: incomplete utf-8 byte sequence from index 2");
}

TEST(BufferString, FromBufferWrapsTheSameMemory) {
  // The raised alignment shows that the buffer is adopted as it is; a copy made from a slice would
  // report 1.
  ByteBuffer bytes = ByteBuffer::copy_from({'o', 'k'}).aligned(Alignment(64));
  const uint8_t* data = bytes.data();
  TarnelResult<BufferString> s = BufferString::try_from_buffer(std::move(bytes));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->inner().data(), data);
  EXPECT_EQ(s->inner().alignment(), Alignment(64));
  EXPECT_EQ(*s, std::string_view("ok"));
}

TEST(BufferString, FromBufferReleasesTheInputOnFailure) {
  auto memory = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{'a', 0xFF});
  std::weak_ptr<std::vector<uint8_t>> watch = memory;
  ByteBuffer bytes = std::move(ByteBuffer::from_arrow_buffer(ArrowBuffer{memory->data(), 2, memory}, Alignment(1))).value();
  // Leaves the buffer as the only owner of the vector, so watch expires as soon as the failed call
  // lets go of it.
  memory.reset();
  TarnelResult<BufferString> s = BufferString::try_from_buffer(std::move(bytes));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().to_string(), "Other error: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_TRUE(watch.expired());
}

TEST(BufferString, DebugFormQuotesAndEscapes) {
  BufferString s = std::move(BufferString::try_from_slice(std::string_view("say \"hi\"\n"))).value();
  EXPECT_EQ(to_debug_string(s), "BufferString { string: \"say \\\"hi\\\"\\n\" }");
  EXPECT_EQ(to_debug_string(BufferString()), "BufferString { string: \"\" }");
}

}  // namespace
}  // namespace tarnel
