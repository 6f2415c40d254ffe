// Hostile file ends: every byte of the last 2 KiB of a valid file flipped,
// every truncation of it, and random postscripts and footers. Each case must
// end in a verdict (never a stop, a hang or a sanitizer report), and at most
// one further read may be asked for.

#include <random>

#include <gtest/gtest.h>

#include "footer_test_support.hpp"
#include "tarnel/file/footer/deserializer.hpp"

namespace tarnel {
namespace {

using file_test::build_file;
using file_test::tail;

// Runs the open loop over `file` with an initial read of at most 65535 bytes.
TarnelResult<FileLayout> open_footer(const std::vector<uint8_t>& file, size_t initial = 65535) {
  const size_t n = std::min(initial, file.size());
  FooterDeserializer d(tail(file, n), array_library_session());
  d.with_size(file.size());
  bool read_more = false;
  while (true) {
    TN_ASSIGN_OR_RETURN(FooterStep step, d.deserialize());
    if (auto* done = std::get_if<FileLayout>(&step)) return std::move(*done);
    auto* more = std::get_if<FooterReadMore>(&step);
    EXPECT_NE(more, nullptr);
    EXPECT_FALSE(read_more) << "a second further read was asked for";
    if (more == nullptr || read_more) return TarnelError::other("unexpected step");
    read_more = true;
    const uint64_t first_held = file.size() - d.held().len();
    EXPECT_EQ(more->offset + more->length, first_held);
    EXPECT_LE(more->offset, first_held);
    std::vector<uint8_t> front(file.begin() + static_cast<ptrdiff_t>(more->offset),
                               file.begin() + static_cast<ptrdiff_t>(first_held));
    d.prepend_data(BufferMut<uint8_t>::copy_from(std::span<const uint8_t>(front)).freeze());
  }
}

std::vector<uint8_t> valid_file() {
  std::vector<uint32_t> lengths;
  for (uint32_t i = 0; i < 120; ++i) lengths.push_back(i % 7 * 5 + 1);
  return build_file({.segment_lengths = lengths}).bytes;
}

TEST(FooterFuzz, EveryByteOfTheLast2KiBFlipped) {
  const std::vector<uint8_t> file = valid_file();
  ASSERT_TRUE(open_footer(file).ok());
  const size_t from = file.size() > 2048 ? file.size() - 2048 : 0;
  for (size_t i = from; i < file.size(); ++i) {
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
      std::vector<uint8_t> bad = file;
      bad[i] ^= mask;
      auto r = open_footer(bad);
      if (i >= file.size() - EOF_SIZE) {
        EXPECT_FALSE(r.ok()) << "trailer byte " << i;
      }
    }
  }
}

TEST(FooterFuzz, EveryTruncationOfTheLast2KiB) {
  const std::vector<uint8_t> file = valid_file();
  for (size_t cut = 1; cut <= 2048 && cut <= file.size(); ++cut) {
    const std::vector<uint8_t> shorter(file.begin(), file.end() - static_cast<ptrdiff_t>(cut));
    EXPECT_FALSE(open_footer(shorter).ok()) << "cut " << cut;
    // The trailer kept but bytes in front of it removed.
    std::vector<uint8_t> hole(file.begin(), file.end() - static_cast<ptrdiff_t>(std::min(cut + EOF_SIZE, file.size())));
    hole.insert(hole.end(), file.end() - EOF_SIZE, file.end());
    (void)open_footer(hole);
  }
}

TEST(FooterFuzz, RandomPostscriptsAndFooters) {
  std::mt19937_64 rng(17);
  const std::vector<uint8_t> base = valid_file();
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> file = base;
    const size_t len = rng() % 600;
    std::vector<uint8_t> junk(len);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    if (round % 2 == 0) {
      // A random postscript whose regions point anywhere.
      ::flatbuffers::FlatBufferBuilder fbb;
      auto seg = [&] {
        return write_postscript_segment(
            fbb, {rng() % (file.size() + 64), static_cast<uint32_t>(rng() % 4096), Alignment(uint64_t{1} << (rng() % 17))});
      };
      ByteBuffer bytes;
      auto d = seg(), l = seg(), s = seg(), f = seg();
      fb::footer::PostscriptBuilder b(fbb);
      if (rng() % 2) b.add_dtype(d);
      b.add_layout(l);
      if (rng() % 2) b.add_statistics(s);
      b.add_footer(f);
      bytes = finish_flatbuffer(fbb, b.Finish());
      junk.assign(bytes.begin(), bytes.end());
    }
    file.insert(file.end(), junk.begin(), junk.end());
    const auto t = encode_trailer(static_cast<uint16_t>(junk.size()));
    file.insert(file.end(), t.begin(), t.end());
    (void)open_footer(file, 65535);
    (void)open_footer(file, 300);
  }
}

}  // namespace
}  // namespace tarnel
