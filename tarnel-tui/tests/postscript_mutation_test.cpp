// Corrupted, truncated and resized postscripts end in a value or an error,
// never a stop or a sanitizer report.
#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <random>

#include "inspect/inspected_file.hpp"
#include "tarnel/flatbuffers/footer.hpp"

namespace tarnel::tui::inspect {
namespace {

std::vector<uint8_t> valid_postscript() {
  ::flatbuffers::FlatBufferBuilder b;
  auto dtype = fb::footer::CreatePostscriptSegment(b, 1, 2, 3);
  auto layout = fb::footer::CreatePostscriptSegment(b, 10, 20, 4);
  auto stats = fb::footer::CreatePostscriptSegment(b, 30, 40, 5);
  auto footer = fb::footer::CreatePostscriptSegment(b, 50, 60, 6);
  b.Finish(fb::footer::CreatePostscript(b, dtype, layout, stats, footer));
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

TEST(PostscriptMutation, EveryMutationEndsInAValueOrAnError) {
  const std::vector<uint8_t> base = valid_postscript();
  auto parsed = parse_postscript(base);
  ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
  EXPECT_EQ(parsed->footer.alignment, 64u);

  std::mt19937 rng(20261217);
  size_t errors = 0;
  for (int round = 0; round < 5000; ++round) {
    std::vector<uint8_t> bytes = base;
    switch (rng() % 3) {
      case 0:  // flip bytes
        for (int k = 0, n = 1 + rng() % 4; k < n; ++k) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
      case 1:  // truncate
        bytes.resize(rng() % bytes.size());
        break;
      default:  // grow with noise
        for (int k = 0, n = 1 + rng() % 16; k < n; ++k) bytes.push_back(static_cast<uint8_t>(rng()));
        break;
    }
    auto result = parse_postscript(bytes);
    if (!result.ok()) {
      ++errors;
    } else {
      // Any alignment that comes back is a real power of two below 2^64.
      EXPECT_EQ(result->layout.alignment & (result->layout.alignment - 1), 0u);
    }
  }
  EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace tarnel::tui::inspect
