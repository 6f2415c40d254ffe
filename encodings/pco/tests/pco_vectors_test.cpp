// Every reference stream decodes to its expected values, bit for bit.
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <cstring>

#include <gtest/gtest.h>

#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The expected values' bit patterns, one hexadecimal number a line after a comment.
std::vector<uint64_t> read_expected(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<uint64_t> out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(std::stoull(line, nullptr, 16));
  }
  return out;
}

std::vector<uint64_t> decoded_bits(const StandaloneFile& file) {
  std::vector<uint64_t> out;
  if (!file.has_type) return out;
  const size_t width = number_type_bits(file.type) / 8;
  for (uint64_t i = 0; i < file.count; ++i) {
    uint64_t v = 0;
    std::memcpy(&v, file.values.data() + i * width, width);
    out.push_back(v);
  }
  return out;
}

TEST(PcoVectors, EveryStreamDecodesToItsExpectedValues) {
  const fs::path root = TARNEL_PCO_VECTORS;
  if (!fs::exists(root)) GTEST_SKIP() << "no reference streams at " << root;
  size_t files = 0;
  for (const fs::path& dir : {root, root / "extra"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".pco") continue;
      const std::string name = entry.path().stem().string();
      fs::path expected = root / "expected" / (name + ".expected.txt");
      if (!fs::exists(expected)) expected = dir / (name + ".expected.txt");
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::exists(expected));
      const TarnelResult<StandaloneFile> file = read_standalone(read_file(entry.path()));
      ASSERT_TRUE(file.ok()) << file.error().to_string();
      EXPECT_EQ(decoded_bits(*file), read_expected(expected));
      ++files;
    }
  }
  EXPECT_GT(files, 0u);
}

// The reference streams use every mode and delta encoding the encoder does
// not write: damaged at random, each read is an error or numbers, never a
// stop or a read out of bounds.
TEST(PcoVectors, DamagedStreamsAreErrors) {
  const fs::path root = TARNEL_PCO_VECTORS;
  if (!fs::exists(root)) GTEST_SKIP() << "no reference streams at " << root;
  std::mt19937_64 rng(0x5eed);
  for (const fs::path& dir : {root, root / "extra"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".pco") continue;
      const std::vector<uint8_t> original = read_file(entry.path());
      for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = original;
        switch (rng() % 3) {
          case 0:
            for (int k = 0; k < 2; ++k) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
          case 1: bytes.resize(rng() % bytes.size()); break;
          default: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng()); break;
        }
        (void)read_standalone(bytes);
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::pco
