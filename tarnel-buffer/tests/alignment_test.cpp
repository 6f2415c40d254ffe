/*
 * Pins down how an alignment is built, compared, applied to addresses and printed. Alignments that
 * come from input, as a stored exponent or a byte count, report errors as results, while a bad
 * value passed to the constructor in code stops the process.
 */
#include "tarnel/buffer/alignment.hpp"

#include <gtest/gtest.h>

#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

static_assert(Alignment(8).exponent() == 3 && Alignment::of<uint16_t>().bytes() == 2, "usable in constant expressions");

TEST(Alignment, ExponentIsTheBaseTwoLogarithm) {
  struct Case {
    uint64_t bytes;
    uint8_t exponent;
  };
  // The list runs from the smallest power, 1, to the largest that 64 bits hold, 1 << 63.
  for (Case c : {Case{1, 0}, Case{2, 1}, Case{8, 3}, Case{256, 8}, Case{uint64_t{1} << 63, 63}}) {
    EXPECT_EQ(Alignment(c.bytes).exponent(), c.exponent) << c.bytes;
  }
}

// A stored exponent is taken modulo 64 before it is bounded.
TEST(Alignment, StoredExponentReadsBack) {
  const struct {
    uint8_t stored;
    uint64_t bytes;
  } cases[] = {{0, 1}, {6, 64}, {Alignment::MAX_INPUT_EXPONENT, 65536}, {64, 1}, {67, 8}, {80, 65536}, {200, 256}};
  // Worked through: 67 mod 64 is 3, giving 8 bytes; 80 mod 64 is 16, the largest accepted; 200 mod
  // 64 is 8, giving 256.
  for (const auto& c : cases) {
    TarnelResult<Alignment> a = Alignment::from_exponent(c.stored);
    ASSERT_TRUE(a.ok()) << int(c.stored) << ": " << a.error().to_string();
    EXPECT_EQ(a->bytes(), c.bytes) << int(c.stored);
  }
}

TEST(Alignment, AbsurdExponentFromInputIsAnError) {
  // 17 is the first exponent over the limit. 81 reduces to 17, and 127 and 255 both reduce to 63,
  // so the reduction does not rescue them.
  for (uint8_t exponent : {uint8_t{17}, uint8_t{63}, uint8_t{81}, uint8_t{127}, uint8_t{255}}) {
    TarnelResult<Alignment> a = Alignment::from_exponent(exponent);
    ASSERT_FALSE(a.ok()) << int(exponent);
    EXPECT_EQ(a.error().kind(), ErrorKind::Serialization);
  }
  EXPECT_EQ(Alignment::from_exponent(81).error().to_string(),
            "Serde error: Alignment exponent 17 exceeds the largest supported exponent 16");
}

TEST(Alignment, TryNewRejectsNonPowersAndHugeValues) {
  EXPECT_EQ(Alignment::try_new(64)->bytes(), 64u);
  // 1 << 20 is a power of two and is refused for its size alone.
  for (uint64_t bytes : {uint64_t{0}, uint64_t{3}, uint64_t{12}, uint64_t{1} << 20}) {
    EXPECT_FALSE(Alignment::try_new(bytes).ok()) << bytes;
  }
  EXPECT_EQ(Alignment::try_new(12).error().to_string(), "Invalid argument error: Alignment must be a power of two, got 12");
}

TEST(Alignment, NonPowerOfTwoInCodeStops) {
  // volatile keeps the compiler from knowing the value, so the check happens at run time.
  volatile uint64_t bytes = 12;
  EXPECT_STOPS((void)Alignment{bytes}, "Other error: Alignment must be a power of two, got 12");
  volatile uint64_t zero = 0;
  EXPECT_STOPS((void)Alignment{zero}, "Other error: Alignment must be a power of two, got 0");
}

TEST(Alignment, AlignsToMeansAtLeast) {
  EXPECT_TRUE(Alignment(8).aligns_to(Alignment(4)));
  EXPECT_TRUE(Alignment(8).aligns_to(Alignment(8)));
  EXPECT_FALSE(Alignment(4).aligns_to(Alignment(8)));
  EXPECT_EQ(Alignment(), Alignment(1));
  EXPECT_EQ(Alignment::of<double>(), Alignment(8));
}

TEST(Alignment, GapToTheNextMultiple) {
  alignas(64) static uint8_t block[128];
  EXPECT_EQ(Alignment(64).gap_from(block), 0u);
  // One byte past a multiple of 64 leaves 63 to go; for 8, address 9 needs 7 to reach 16.
  EXPECT_EQ(Alignment(64).gap_from(block + 1), 63u);
  EXPECT_EQ(Alignment(8).gap_from(block + 9), 7u);
  EXPECT_TRUE(Alignment(32).is_aligned(block + 32));
  EXPECT_FALSE(Alignment(32).is_aligned(block + 16));
}

TEST(Alignment, DisplayAndDebugForms) {
  EXPECT_EQ(fmt::format("{}", Alignment(8)), "8");
  EXPECT_EQ(to_debug_string(Alignment(8)), "Alignment(8)");
  // Hex prints 256 as 100, without a prefix.
  EXPECT_EQ(to_debug_string(Alignment(256), {.hex = true}), "Alignment(100)");
}

}  // namespace
}  // namespace tarnel
