// The display names of primitive types, statistic kinds and 256-bit integers
// are written bare: a placeholder's width, fill, alignment and precision do
// not pad or cut them.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/utils/i256.hpp"

namespace tarnel {
namespace {

// The magnitude of the smallest value, kept without a sign so the table can prepend one. Two's
// complement has one more negative value than positive, so the largest is one less and ends in 967
// instead of 968.
const std::string kTwoTo255 = "57896044618658097711785492504343953926634992332820282019728792003956564819968";
const std::string kTwoTo255MinusOne = "57896044618658097711785492504343953926634992332820282019728792003956564819967";

// The text is formatted while the table is built, and the loop only compares; what names the
// failing row in the message.
struct DisplayCase {
  const char* what;
  std::string text;
  std::string expected;
};

// The format specs must be accepted and then ignored. Ordinary string formatting would pad i32 to
// eight columns, cut u16 to its first letter and write 42 as 000042. Literal characters around a
// placeholder are still written, so the brackets and the bar would expose stray padding.
TEST(DisplayNames, WrittenBareWhateverThePlaceholderAsks) {
  const DisplayCase cases[] = {
      {"ptype code 0", fmt::format("{}", PType::U8), "u8"},
      {"ptype code 8", fmt::format("{}", PType::F16), "f16"},
      {"ptype right-aligned in 8", fmt::format("{:>8}", PType::I32), "i32"},
      {"ptype filled and centred", fmt::format("[{:*^10}]", PType::F64), "[f64]"},
      {"ptype with precision", fmt::format("{:.1}", PType::U16), "u16"},
      {"stat code 7", fmt::format("{}", Stat::UncompressedSizeInBytes), "uncompressed_size_in_bytes"},
      {"stat left-aligned in 12", fmt::format("{:<12}|", Stat::Max), "max|"},
      {"stat with precision", fmt::format("{:.3}", Stat::NullCount), "null_count"},
      {"smallest i256", fmt::format("{}", i256::min()), "-" + kTwoTo255},
      {"largest i256", fmt::format("{}", i256::max()), kTwoTo255MinusOne},
      {"minus one", fmt::format("{}", i256{-1}), "-1"},
      {"zero", fmt::format("{}", i256{}), "0"},
      {"i256 right-aligned in 8", fmt::format("{:>8}", i256{-1}), "-1"},
      {"i256 zero-filled in 6", fmt::format("{:0>6}", i256{42}), "42"},
  };
  for (const DisplayCase& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

}  // namespace
}  // namespace tarnel
