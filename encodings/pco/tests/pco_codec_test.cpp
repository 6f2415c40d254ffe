// The encoder's streams decode to their numbers bit for bit, for every type
// and for the shapes that pick each mode and delta order; damaged streams
// are errors, never stops or reads out of bounds.
#include <bit>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/utils/f16.hpp>

#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {
namespace {

// Runs the codec directly on raw numbers, without arrays or nulls. A sample holds its numbers as
// bit patterns widened to 64 bits: as_bits makes them, packed turns them back into the tight byte
// layout the encoder takes, and decode_all returns decoded pages in the widened form again, so one
// comparison serves integers and floats alike. The tests use the samples for round trips, size
// limits and damaged input, while the mirror test builds its own.
struct Sample {
  const char* name;
  NumberType type;
  std::vector<uint64_t> bits;  // each number's bit pattern
};

// Zero-extends the pattern and does not sign-extend it: an int32_t of -5 becomes 0xfffffffb with
// the upper half zero. decode_all widens in the same way, so the two can be compared directly.
template <class T>
std::vector<uint64_t> as_bits(const std::vector<T>& values) {
  std::vector<uint64_t> out;
  for (T v : values) {
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof(T));
    out.push_back(b);
  }
  return out;
}

// Copies the first width bytes of each 64-bit pattern, which hold its low bits only on a
// little-endian machine.
std::vector<uint8_t> packed(const Sample& s) {
  const size_t width = number_type_bits(s.type) / 8;
  std::vector<uint8_t> out(s.bits.size() * width);
  for (size_t i = 0; i < s.bits.size(); ++i) std::memcpy(out.data() + i * width, &s.bits[i], width);
  return out;
}

std::vector<Sample> samples() {
  // The fixed seed gives the same samples on each call. All of them draw from this one generator
  // in turn, so adding or moving a draw changes the data of every later random sample, and with it
  // the sizes that the compression limits are checked against.
  std::mt19937_64 rng(7);
  std::vector<int64_t> timestamps;
  int64_t t = 1'700'000'000'000'000;
  // Steps run from 1000 to 1006: the values are large, but their differences take only seven
  // forms.
  for (int i = 0; i < 30000; ++i) timestamps.push_back(t += 1000 + static_cast<int64_t>(rng() % 7));
  std::vector<double> prices;
  double p = 100.0;
  for (int i = 0; i < 20000; ++i) {
    // The remainder is cast to int before 10 is subtracted, since in unsigned arithmetic 3 - 10
    // would wrap instead of giving -7. Rounding at each step keeps prices at the double nearest a
    // whole cent, so errors do not build up and hide the common multiple.
    p = std::round((p + static_cast<double>(static_cast<int>(rng() % 21) - 10) * 0.01) * 100.0) / 100.0;
    prices.push_back(p);
  }
  std::vector<uint32_t> offsets;
  for (int i = 0; i < 10000; ++i) offsets.push_back(5'000'000 + static_cast<uint32_t>(rng() % 1000));
  std::vector<float> noise;
  // Any 32-bit pattern can occur, NaNs and infinities included, so nothing regular is left for the
  // encoder to use.
  for (int i = 0; i < 5000; ++i) noise.push_back(std::bit_cast<float>(static_cast<uint32_t>(rng())));
  // 1e-310 is subnormal, being below the smallest normal double of about 2.2e-308.
  std::vector<double> specials = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1e-310, -1.5, 0.1, 0.1, 0.25};
  std::vector<int8_t> small_ints;
  for (int i = 0; i < 700; ++i) small_ints.push_back(static_cast<int8_t>(rng()));
  std::vector<uint16_t> halves;
  for (int i = 0; i < 3000; ++i) halves.push_back(f16::from_f32(static_cast<float>(i % 97) * 0.5f - 20.0f).to_bits());
  std::vector<int16_t> wave;
  for (int i = 0; i < 4000; ++i) wave.push_back(static_cast<int16_t>(std::lround(3000.0 * std::sin(i * 0.01))));
  // 0 and the all-ones value span the full range: their difference still fits 64 bits, but the
  // number of values in the range, 2^64, does not.
  std::vector<uint64_t> extremes = {0, ~uint64_t{0}, 1, uint64_t{1} << 63, 42, 42, 42};
  std::vector<float> cents;
  for (int i = 0; i < 3000; ++i) cents.push_back(static_cast<float>(rng() % 100000) * 0.01f);
  return {
      {"timestamps", NumberType::I64, as_bits(timestamps)},
      {"prices", NumberType::F64, as_bits(prices)},
      {"offsets", NumberType::U32, as_bits(offsets)},
      {"float noise", NumberType::F32, as_bits(noise)},
      {"float specials", NumberType::F64, as_bits(specials)},
      {"i8", NumberType::I8, as_bits(small_ints)},
      {"f16", NumberType::F16, as_bits(halves)},
      {"i16 wave", NumberType::I16, as_bits(wave)},
      {"u64 extremes", NumberType::U64, extremes},
      {"one number", NumberType::I32, as_bits(std::vector<int32_t>{-5})},
      {"two numbers", NumberType::U16, as_bits(std::vector<uint16_t>{9, 1})},
      {"f32 cents", NumberType::F32, as_bits(cents)},
  };
}

std::vector<uint64_t> decode_all(NumberType type, const EncodedChunk& chunk) {
  const ChunkDecoder decoder = *ChunkDecoder::open(*parse_file_header(file_header()), type, chunk.meta);
  const size_t width = number_type_bits(type) / 8;
  std::vector<uint64_t> out;
  for (size_t p = 0; p < chunk.pages.size(); ++p) {
    std::vector<uint8_t> values(chunk.page_counts[p] * width);
    const TarnelResult<size_t> used = decoder.decode_page(chunk.pages[p], chunk.page_counts[p], values.data());
    EXPECT_TRUE(used.ok()) << used.error().to_string();
    // An empty result makes the caller's comparison fail cleanly instead of reading the byte count
    // of a failed decode.
    if (!used.ok()) return {};
    // The decoder must consume the page to its last byte; leftover bytes would mean that encoder
    // and decoder disagree on the layout even if the numbers match.
    EXPECT_EQ(*used, chunk.pages[p].size());
    for (size_t i = 0; i < chunk.page_counts[p]; ++i) {
      uint64_t v = 0;
      std::memcpy(&v, values.data() + i * width, width);
      out.push_back(v);
    }
  }
  return out;
}

TEST(PcoCodec, EncodedChunksDecodeBitForBit) {
  for (const Sample& s : samples()) {
    for (uint32_t level : {0u, 8u}) {
      // 0 sets no page limit, while 8192 and 1000 are upper bounds that pages may stay below.
      for (uint64_t per_page : {0u, 8192u, 1000u}) {
        SCOPED_TRACE(std::string(s.name) + " level " + std::to_string(level) + " page " + std::to_string(per_page));
        const std::vector<uint8_t> values = packed(s);
        const TarnelResult<EncodedChunk> chunk = compress_chunk(s.type, values.data(), s.bits.size(), level, per_page);
        ASSERT_TRUE(chunk.ok()) << chunk.error().to_string();
        uint64_t total = 0;
        for (uint32_t c : chunk->page_counts) {
          EXPECT_LE(c, per_page == 0 ? s.bits.size() : per_page);
          total += c;
        }
        EXPECT_EQ(total, s.bits.size());
        EXPECT_EQ(decode_all(s.type, *chunk), s.bits);
      }
    }
  }
}

// The files are also left in the test directory, with their numbers, for
// the independent checker: `pco_check.py` must read them to the same bits.
TEST(PcoCodec, StandaloneFilesRoundTrip) {
  const char* dir = std::getenv("TARNEL_TEST_TMPDIR");
  if (dir) std::filesystem::create_directories(dir);
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> values = packed(s);
    const std::vector<uint8_t> file = *write_standalone(s.type, values.data(), s.bits.size(), 4096, 8);
    const StandaloneFile back = *read_standalone(file);
    EXPECT_EQ(back.count, s.bits.size());
    EXPECT_EQ(back.values, values);
    // Without the directory, the round trip above is the whole test.
    if (!dir) continue;
    std::string stem = std::string(dir) + "/pco_" + s.name;
    std::replace(stem.begin(), stem.end(), ' ', '_');
    std::ofstream(stem + ".pco", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                         static_cast<std::streamsize>(file.size()));
    std::ofstream numbers(stem + ".txt");
    // The numbers are written as hex bit patterns, so that -0.0 and NaN payloads survive the text
    // form.
    for (uint64_t b : s.bits) numbers << std::hex << b << "\n";
  }
}

// A reader of untrusted files bounds what a few bytes may make it decode:
// a million constant numbers are a few bytes a chunk.
TEST(PcoCodec, StandaloneReadingStopsAtTheMostNumbersItDecodes) {
  const std::vector<uint64_t> zeros(1 << 20, 0);
  const std::vector<uint8_t> file = *write_standalone(NumberType::U64, zeros.data(), zeros.size(), 1 << 18, 8);
  ASSERT_LT(file.size(), 200u);
  // The limit is inclusive: 1048576 numbers pass a limit of 1048576 and fail one of 1048575. The
  // file is under 200 bytes for 8 MiB of zeros, so its size gives no hint of what it expands to.
  EXPECT_EQ(read_standalone(file, zeros.size())->count, zeros.size());
  const TarnelResult<StandaloneFile> past = read_standalone(file, zeros.size() - 1);
  ASSERT_FALSE(past.ok());
  EXPECT_NE(past.error().to_string().find("more than 1048575 numbers"), std::string::npos) << past.error().to_string();
}

TEST(PcoCodec, ShapedNumbersCompressWell) {
  // Bytes per number at level 8: deltas, multiples of a cent and a narrow range pay off.
  const struct {
    const char* name;
    double most_bytes;
  } limits[] = {{"timestamps", 0.6}, {"prices", 1.0}, {"offsets", 1.4}};
  const std::vector<Sample> all = samples();
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.name);
    const Sample& s = *std::find_if(all.begin(), all.end(), [&](const Sample& x) { return x.name == std::string(limit.name); });
    const std::vector<uint8_t> values = packed(s);
    const EncodedChunk chunk = *compress_chunk(s.type, values.data(), s.bits.size(), 8, 8192);
    size_t bytes = chunk.meta.size();
    for (const auto& page : chunk.pages) bytes += page.size();
    EXPECT_LT(static_cast<double>(bytes) / static_cast<double>(s.bits.size()), limit.most_bytes);
  }
}

// Counts chunk metadata as well as pages, so that smaller pages bought with larger metadata do not
// look like a gain.
size_t encoded_bytes(const Sample& s) {
  const std::vector<uint8_t> values = packed(s);
  const EncodedChunk chunk = *compress_chunk(s.type, values.data(), s.bits.size(), 8, 8192);
  size_t bytes = chunk.meta.size();
  for (const auto& page : chunk.pages) bytes += page.size();
  return bytes;
}

TEST(PcoCodec, MirroredNumbersCompressAlike) {
  // The bins must not favour one end of the range: numbers and their negation
  // cost the same within a few percent, whichever end a heavy value sits at.
  std::mt19937_64 rng(11);
  std::vector<int64_t> heavy_at_one_end, skewed, heavy_inside;
  for (int i = 0; i < 50000; ++i) {
    // About 97 in 100 values are 0 and the rest lie in 1..100000, so the heavy value is the
    // minimum; after negation it is the maximum.
    heavy_at_one_end.push_back(rng() % 100 < 97 ? 0 : 1 + static_cast<int64_t>(rng() % 100000));
    // The exponent is uniform over 0 to 19.999, so values run from 1 to about 4.8e8, crowded at
    // the low end with a long tail.
    skewed.push_back(static_cast<int64_t>(std::exp(static_cast<double>(rng() % 20000) / 1000.0)));
    heavy_inside.push_back(rng() % 2 ? 500 : static_cast<int64_t>(rng() % 1000));
  }
  const struct {
    const char* name;
    const std::vector<int64_t>& values;
  } cases[] = {{"heavy value at one end", heavy_at_one_end}, {"skewed", skewed}, {"heavy value inside", heavy_inside}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> mirrored;
    // The values are all zero or more, so negation cannot overflow.
    for (int64_t v : c.values) mirrored.push_back(-v);
    const double bytes = static_cast<double>(encoded_bytes({c.name, NumberType::I64, as_bits(c.values)}));
    const double mirrored_bytes = static_cast<double>(encoded_bytes({c.name, NumberType::I64, as_bits(mirrored)}));
    EXPECT_NEAR(mirrored_bytes / bytes, 1.0, 0.05) << bytes << " bytes against " << mirrored_bytes << " mirrored";
  }
}

TEST(PcoCodec, RefusesBadArguments) {
  const uint32_t one = 1;
  EXPECT_FALSE(compress_chunk(NumberType::U32, &one, 0, 8, 0).ok());
  EXPECT_FALSE(compress_chunk(NumberType::U32, &one, 1, 13, 0).ok());
  EXPECT_FALSE(parse_file_header(std::vector<uint8_t>{5, 0}).ok());
  EXPECT_FALSE(parse_file_header(std::vector<uint8_t>{}).ok());
  // The header is the major byte followed by the minor one: a major of 5 is refused above, while a
  // minor of 9 is accepted and handed back as read.
  EXPECT_EQ(parse_file_header(std::vector<uint8_t>{4, 9})->minor, 9);
  // The page does hold one number; asking it for zero must be an error and not an empty success.
  const TarnelResult<size_t> page = [] {
    const uint32_t v = 3;
    const EncodedChunk chunk = *compress_chunk(NumberType::U32, &v, 1, 8, 0);
    const ChunkDecoder decoder = *ChunkDecoder::open(FormatVersion{}, NumberType::U32, chunk.meta);
    uint32_t out[1];
    return decoder.decode_page(chunk.pages[0], 0, out);
  }();
  EXPECT_FALSE(page.ok());
  // A page count past what a chunk can hold is refused before anything is sized by it.
  const uint32_t v = 3;
  const EncodedChunk chunk = *compress_chunk(NumberType::U32, &v, 1, 8, 0);
  const ChunkDecoder decoder = *ChunkDecoder::open(FormatVersion{}, NumberType::U32, chunk.meta);
  // 2^24 + 1 is one past the largest count. The output pointer is null, so the refusal also has to
  // come before any write.
  const TarnelResult<size_t> huge = decoder.decode_page(chunk.pages[0], (uint64_t{1} << 24) + 1, nullptr);
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().to_string().find("outside 1..16777216"), std::string::npos) << huge.error().to_string();
}

// Corrupt, truncate and resize chunk metadata and pages at random: errors
// or some numbers, never a stop, and never a write past the page's numbers.
TEST(PcoCodec, DamagedStreamsAreErrors) {
  std::mt19937_64 rng(0x9c0);
  for (const Sample& s : samples()) {
    const std::vector<uint8_t> values = packed(s);
    const EncodedChunk chunk = *compress_chunk(s.type, values.data(), s.bits.size(), 8, 1000);
    const size_t width = number_type_bits(s.type) / 8;
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> meta = chunk.meta;
      std::vector<uint8_t> page = chunk.pages[0];
      // Even rounds damage the metadata and odd rounds the page, so the other half stays valid and
      // decoding can get as far as the damaged one.
      std::vector<uint8_t>& target = round % 2 == 0 ? meta : page;
      switch (rng() % 3) {
        case 0:
          // Three single-bit flips can't cancel out completely: two may hit the same bit, but the
          // third still leaves a change.
          for (int k = 0; k < 3 && !target.empty(); ++k) target[rng() % target.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        // The remainder is below the current size, so at least one byte is cut; the test for empty
        // avoids a remainder by zero.
        case 1: target.resize(target.empty() ? 0 : rng() % target.size()); break;
        default: target.resize(target.size() + rng() % 9, static_cast<uint8_t>(rng())); break;
      }
      const TarnelResult<ChunkDecoder> decoder = ChunkDecoder::open(FormatVersion{}, s.type, meta);
      if (!decoder.ok()) continue;
      // Every fifth round asks for a random count of 1 to 3000 instead of the true one. As 5 is
      // odd, these rounds alternate between damaged metadata and damaged pages.
      const uint64_t n = round % 5 == 0 ? 1 + rng() % 3000 : chunk.page_counts[0];
      // The buffer holds exactly n numbers, so a memory checker can see a write past them.
      std::vector<uint8_t> out(n * width);
      (void)decoder->decode_page(page, n, out.data());
    }
  }
}

}  // namespace
}  // namespace tarnel::pco
