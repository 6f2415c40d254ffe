// The chunked kernels: which lanes are written, which lane is reported, and
// the stop after the first failing chunk, against a lane-by-lane model.

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/compute/lane_kernels/map_in_place.hpp>
#include <tarnel/compute/lane_kernels/map_into.hpp>
#include <tarnel/compute/lane_kernels/sink.hpp>
#include <tarnel/testing/stops.hpp>

namespace tarnel::lane_kernels {
namespace {

// FailAbove stores 0 or at most LIMIT + 1 = 1001, so this fill cannot be mistaken for a written
// lane.
constexpr uint32_t UNWRITTEN = 0xDEADBEEF;
constexpr uint32_t LIMIT = 1000;

// Values above LIMIT fail and store 0; others store value + 1, so that a
// written lane is told apart from its source.
struct FailAbove {
  Checked<uint32_t> operator()(uint32_t x) const {
    // LIMIT itself passes: 1000 stores 1001, while 1001 stores 0 and is marked bad.
    const bool bad = x > LIMIT;
    return {bad ? 0u : x + 1, bad};
  }
};

// Reinterprets the bits (same width) and fails on odd values, for the in-place kernels.
struct OddFailsAsFloat {
  Checked<float> operator()(uint32_t x) const {
    const bool bad = (x & 1) != 0;
    // An even value becomes the float of the same number, 140 to 140.0f, whose bits differ from
    // the integer's; an odd one stores 0.0f.
    return {bad ? 0.0f : static_cast<float>(x), bad};
  }
};

// What a run should leave behind. `failing` is an index into the whole input, not into its chunk,
// and `written` counts lanes from lane 0, so it is also the index of the first untouched lane.
struct Expected {
  std::optional<uint64_t> failing;
  size_t written;
};

// Lane-by-lane model: chunks of 64 in order; a chunk with a failing lane whose
// mask bit is set ends the run after the whole chunk has been written.
Expected model(const std::vector<uint32_t>& values, const std::vector<bool>* mask) {
  const size_t n = values.size();
  for (size_t start = 0; start < n; start += 64) {
    // The last chunk may be short: 130 lanes give [0, 64), [64, 128) and [128, 130), so a failure
    // at 129 returns {129, 130}.
    const size_t end = std::min(n, start + 64);
    // Scanning upwards makes the lowest counted lane the reported one. A failing lane under a
    // clear bit is passed over, and the scan goes on to later lanes and chunks.
    for (size_t i = start; i < end; ++i)
      if (values[i] > LIMIT && (mask == nullptr || (*mask)[i])) return {i, end};
  }
  return {std::nullopt, n};
}

// Checks both sides of the boundary: lanes below `written` hold the operation's result, and lanes
// from there on still hold the fill, which catches a kernel that runs past the failing chunk. The
// ASSERT macros return from this helper alone, so the calling test continues after a mismatch.
void expect_written(const std::vector<uint32_t>& values, const std::vector<uint32_t>& out, size_t written) {
  for (size_t i = 0; i < out.size(); ++i) {
    if (i < written) {
      ASSERT_EQ(out[i], FailAbove{}(values[i]).value) << "lane " << i;
    } else {
      ASSERT_EQ(out[i], UNWRITTEN) << "lane " << i;
    }
  }
}

std::vector<uint32_t> values_failing_at(size_t n, std::initializer_list<size_t> failing) {
  std::vector<uint32_t> values(n);
  // The remainder keeps passing values at 0 to 999 however long the input is.
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<uint32_t>(i % LIMIT);
  // Lane 129 gets 1130, so failing values differ from lane to lane. An index must be below n.
  for (size_t i : failing) values[i] = LIMIT + 1 + static_cast<uint32_t>(i);
  return values;
}

// A mask over `bits` stored from bit `offset` of its first byte, the bits
// before it set so that a misaligned read shows.
BitBuffer mask_at_offset(const std::vector<bool>& bits, uint64_t offset) {
  BitBufferMut out = BitBufferMut::with_capacity(bits.size() + offset);
  out.append_n(true, offset);
  for (bool b : bits) out.append(b);
  BitBuffer all = std::move(out).freeze();
  // Bit `offset` becomes bit 0 of the mask. With 65 bits at offset 3, 68 bits are stored and the
  // slice covers 3 to 68.
  return all.slice(offset, offset + bits.size());
}

TEST(TryMapInto, CasesByPosition) {
  struct Case {
    const char* name;
    size_t n;
    std::initializer_list<size_t> failing;
    std::optional<uint64_t> reported;
    size_t written;
  };
  // `written` is the end of the last chunk that ran. Lanes 133 and 168 both lie in chunk 2 (128 to
  // 191), so 133 is reported and 192 lanes are written. With 10 and 200 failing, the run ends
  // after chunk 0 and lane 200 is not reached.
  const Case cases[] = {
      {"empty", 0, {}, std::nullopt, 0},
      {"only a remainder", 63, {}, std::nullopt, 63},
      {"one chunk", 64, {}, std::nullopt, 64},
      {"one chunk and one lane", 65, {}, std::nullopt, 65},
      {"failing lane in the remainder", 130, {129}, 129, 130},
      {"lone remainder lane fails", 65, {64}, 64, 65},
      {"two failing lanes in chunk 2", 256, {133, 168}, 133, 192},
      {"chunk 0 and chunk 3 fail", 256, {10, 200}, 10, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> values = values_failing_at(c.n, c.failing);
    std::vector<uint32_t> out(c.n, UNWRITTEN);
    EXPECT_EQ(try_map_into(std::span<const uint32_t>(values), std::span<uint32_t>(out), FailAbove{}), c.reported);
    expect_written(values, out, c.written);
    for (size_t i : c.failing) {
      // A failing lane past the stop, such as 200 in the last case, still holds the fill rather
      // than 0.
      if (i < c.written) {
        EXPECT_EQ(out[i], 0u) << "failing lane " << i << " stores 0";
      }
    }
  }
}

TEST(TryMapIntoMasked, OnlySetBitsFail) {
  struct Case {
    const char* name;
    size_t n;
    std::initializer_list<size_t> failing;
    std::initializer_list<size_t> cleared;  // mask bits that are clear
    std::optional<uint64_t> reported;
    size_t written;
  };
  // Failing lanes 70 and 75 sit in chunk 1 (64 to 127), so 128 lanes are written and the
  // remainder, 128 and 129, is left alone. Where bit 3 is clear, lane 3 fails unreported and lane
  // 9 becomes the answer.
  const Case cases[] = {
      {"empty", 0, {}, {}, std::nullopt, 0},
      {"failing lane under a clear bit", 10, {3}, {3}, std::nullopt, 10},
      {"clear bit at 3, set bit at 9, both failing", 64, {3, 9}, {3}, 9, 64},
      {"set bits failing at 70 and 75", 130, {70, 75}, {}, 70, 128},
      {"only the remainder's low bits count", 63, {62}, {}, 62, 63},
      {"remainder lane 64 under a set bit", 65, {64}, {}, 64, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> values = values_failing_at(c.n, c.failing);
    std::vector<bool> bits(c.n, true);
    for (size_t i : c.cleared) bits[i] = false;
    // Offset 0 starts on a byte boundary; with offset 3 a run of 64 mask bits straddles two 64-bit
    // words.
    for (uint64_t offset : {0, 3}) {
      SCOPED_TRACE(offset);
      std::vector<uint32_t> out(c.n, UNWRITTEN);
      EXPECT_EQ(try_map_into_masked(std::span<const uint32_t>(values), mask_at_offset(bits, offset),
                                    std::span<uint32_t>(out), FailAbove{}),
                c.reported);
      expect_written(values, out, c.written);
      for (size_t i : c.failing) {
        if (i < c.written) {
          // The mask decides what is reported, not what is stored: a failing lane under a clear
          // bit holds 0 as well.
          EXPECT_EQ(out[i], 0u);
        }
      }
    }
  }
}

TEST(TryMapIntoMasked, MaskReadAtBitOffsetThree) {
  // Byte 0b1111_1000 read from bit 3: mask bits 0 to 4 are set, 5 to 7 clear.
  const BitBuffer mask = BitBuffer::new_with_offset(ByteBuffer::copy_from({0b1111'1000, 0}), 8, 3);
  // Lanes 5 to 7 fail under clear bits, so nothing is reported. Were the offset ignored, byte bits
  // 3 to 7 would be taken as mask bits 3 to 7 and lane 5 would be reported.
  const std::vector<uint32_t> values = {1, 2, 3, 4, 5, LIMIT + 1, LIMIT + 2, LIMIT + 3};
  std::vector<uint32_t> out(8, UNWRITTEN);
  EXPECT_EQ(try_map_into_masked(std::span<const uint32_t>(values), mask, std::span<uint32_t>(out), FailAbove{}),
            std::nullopt);
  std::vector<uint32_t> values_failing_in_mask = values;
  // Lane 4 falls under the last set bit, bit 7 of the byte; a read that starts one bit too far
  // would miss it.
  values_failing_in_mask[4] = LIMIT + 9;
  EXPECT_EQ(try_map_into_masked(std::span<const uint32_t>(values_failing_in_mask), mask, std::span<uint32_t>(out),
                                FailAbove{}),
            4u);
}

TEST(LaneKernels, RandomAgainstModel) {
  // The fixed seed makes runs repeatable with one standard library. The draws share this
  // generator, so adding or moving one changes the rounds that follow.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 400;
    // About one round in four has no failing lane, so that whole inputs are converted too; in the
    // others the rate lies between 1/200 and 1.
    const double fail_rate = (rng() % 4 == 0) ? 0.0 : 1.0 / static_cast<double>(1 + rng() % 200);
    // Runs from 0.00 to 1.00 with both ends included, so a mask may be all clear or all set.
    const double density = static_cast<double>(rng() % 101) / 100.0;
    std::bernoulli_distribution fails(fail_rate);
    std::bernoulli_distribution set(density);
    std::vector<uint32_t> values(n);
    std::vector<bool> bits(n);
    for (size_t i = 0; i < n; ++i) {
      // Failing values are 1001 to 1100 and passing ones 0 to 999.
      values[i] = fails(rng) ? LIMIT + 1 + static_cast<uint32_t>(rng() % 100) : static_cast<uint32_t>(rng() % LIMIT);
      bits[i] = set(rng);
    }
    const uint64_t offset = rng() % 8;
    SCOPED_TRACE(testing::Message() << "round " << round << " n " << n << " offset " << offset);

    std::vector<uint32_t> out(n, UNWRITTEN);
    const Expected plain = model(values, nullptr);
    ASSERT_EQ(try_map_into(std::span<const uint32_t>(values), std::span<uint32_t>(out), FailAbove{}), plain.failing);
    expect_written(values, out, plain.written);

    // The plain run left the same values that the masked run must store, so without this refill a
    // lane the masked kernel skipped would go unnoticed.
    std::fill(out.begin(), out.end(), UNWRITTEN);
    const Expected masked = model(values, &bits);
    ASSERT_EQ(try_map_into_masked(std::span<const uint32_t>(values), mask_at_offset(bits, offset),
                                  std::span<uint32_t>(out), FailAbove{}),
              masked.failing);
    expect_written(values, out, masked.written);
  }
}

TEST(MapInto, ConvertsEveryLane) {
  // The lengths sit on both sides of the 64-lane chunk, with an empty input and one of three
  // chunks and a remainder.
  for (size_t n : {0, 1, 63, 64, 65, 200}) {
    std::vector<uint32_t> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = static_cast<uint32_t>(i * 7);
    std::vector<uint64_t> out(n, 0);
    // Shifting by 33 moves any nonzero value past bit 31, so the result is right only if the
    // output lanes are really 64 bits wide.
    map_into(std::span<const uint32_t>(values), std::span<uint64_t>(out),
             [](uint32_t x) { return uint64_t{x} << 33; });
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], uint64_t{values[i]} << 33);
  }
}

TEST(MapInto, InfallibleCheckedOperationWritesEveryLaneWhateverTheMask) {
  const std::vector<uint32_t> values = {5, 2000, 7};
  const std::vector<bool> bits = {true, false, true};
  std::vector<uint32_t> out(3, UNWRITTEN);
  // Lane 1 is under a clear bit and its 2000 is still doubled to 4000; a mask has no say in which
  // lanes are converted.
  EXPECT_EQ(try_map_into_masked(std::span<const uint32_t>(values), mask_at_offset(bits, 0), std::span<uint32_t>(out),
                                Infallible{[](uint32_t x) { return x * 2; }}),
            std::nullopt);
  EXPECT_EQ(out, (std::vector<uint32_t>{10, 4000, 14}));
}

// ---- In place -----------------------------------------------------------------

ReinterpretSink<uint32_t, float> sink_of(const std::vector<uint32_t>& values) {
  // The sink works on a copy, so `values` keeps the source numbers for comparison after the
  // conversion has overwritten the sink's memory.
  return ReinterpretSink<uint32_t, float>(BufferMut<uint32_t>::copy_from(values));
}

TEST(MapInPlace, ConvertsChunksUpToTheFirstFailingOne) {
  const size_t n = 200;
  std::vector<uint32_t> values(n);
  // Doubling keeps the other lanes even, so the two odd values set below are the only failures.
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<uint32_t>(2 * i);
  values[70] = 71;   // chunk 1 fails
  values[150] = 151; // chunk 2 would fail too

  ReinterpretSink<uint32_t, float> sink = sink_of(values);
  EXPECT_EQ(try_map_in_place(sink, OddFailsAsFloat{}), 70u);
  for (size_t i = 0; i < n; ++i) {
    // Chunk 1 (64 to 127) is finished although lane 70 fails in it, so converted lanes end at 128
    // and not at 70.
    if (i < 128) {
      // load gives back the stored 32-bit word, so a converted lane has to be read as the bits of
      // a float. Lane 70 expects 0.0f.
      ASSERT_EQ(std::bit_cast<float>(sink.load(i)), OddFailsAsFloat{}(values[i]).value) << i;
    } else {
      ASSERT_EQ(sink.load(i), values[i]) << "lane " << i << " keeps its source value";
    }
  }
}

TEST(MapInPlace, MaskedIgnoresFailuresUnderClearBits) {
  for (size_t n : {0, 63, 64, 65, 130}) {
    std::vector<uint32_t> values(n);
    std::vector<bool> bits(n, true);
    for (size_t i = 0; i < n; ++i) values[i] = static_cast<uint32_t>(2 * i);
    // The empty input has no lane 10 to change.
    if (n > 10) {
      values[10] = 11;
      bits[10] = false;
    }
    ReinterpretSink<uint32_t, float> sink = sink_of(values);
    EXPECT_EQ(try_map_in_place_masked(sink, mask_at_offset(bits, 5), OddFailsAsFloat{}), std::nullopt);
    // With no failure reported, all lanes have been converted and the memory can be read as floats
    // throughout. After an early stop it would mix floats with source integers.
    Buffer<float> out = std::move(sink).into_buffer();
    ASSERT_EQ(out.len(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], OddFailsAsFloat{}(values[i]).value);
  }
}

TEST(MapInPlace, PlainMapAndSharedMemory) {
  BufferMut<uint32_t> buffer = BufferMut<uint32_t>::copy_from(std::vector<uint32_t>{1, 2, 3});
  // Taken before the move, to show below that the result sits in the same allocation and was not
  // copied.
  const void* memory = buffer.data();
  ReinterpretSink<uint32_t, int32_t> sink(std::move(buffer));
  map_in_place(sink, [](uint32_t x) { return -static_cast<int32_t>(x); });
  Buffer<int32_t> out = std::move(sink).into_buffer();
  EXPECT_EQ(static_cast<const void*>(out.data()), memory);
  EXPECT_EQ(std::vector<int32_t>(out.begin(), out.end()), (std::vector<int32_t>{-1, -2, -3}));
}

// ---- Stops --------------------------------------------------------------------

TEST(LaneKernelsDeathTest, LengthChecks) {
  const std::vector<uint32_t> values(3, 1);
  std::vector<uint32_t> longer(4);
  const std::vector<bool> three(3, true);
  const std::vector<bool> four(4, true);
  // Here left is the output's length and right that of the values; in the mask report, left is the
  // values' length and right the mask's.
  const char* out_report = "assertion `left == right` failed: out must have the same length as values\n  left: 4\n right: 3";
  const char* mask_report =
      "assertion `left == right` failed: values and mask must have the same length\n  left: 3\n right: 4";
  EXPECT_STOPS(map_into(std::span<const uint32_t>(values), std::span<uint32_t>(longer), [](uint32_t x) { return x; }),
               out_report);
  EXPECT_STOPS((void)try_map_into(std::span<const uint32_t>(values), std::span<uint32_t>(longer), FailAbove{}),
               out_report);
  // The mask is checked first, even when the output is wrong too.
  EXPECT_STOPS((void)try_map_into_masked(std::span<const uint32_t>(values), mask_at_offset(four, 0),
                                         std::span<uint32_t>(longer), FailAbove{}),
               mask_report);
  // The mask now matches, so the check of the output's length is reached.
  EXPECT_STOPS((void)try_map_into_masked(std::span<const uint32_t>(values), mask_at_offset(three, 0),
                                         std::span<uint32_t>(longer), FailAbove{}),
               out_report);
  ReinterpretSink<uint32_t, float> sink = sink_of(values);
  EXPECT_STOPS((void)try_map_in_place_masked(sink, mask_at_offset(four, 0), OddFailsAsFloat{}), mask_report);
}

// An impure operation that fails in the chunk but not when scanned again.
struct FailsOnce {
  // A pointer, so that copies of the operation share one count and the const call operator can
  // still raise it.
  int* calls;
  Checked<uint32_t> operator()(uint32_t x) const {
    // The first call of all is marked bad and later ones pass, whichever lane they are for.
    const bool bad = (*calls)++ == 0;
    return {x, bad};
  }
};

TEST(LaneKernelsDeathTest, ColdScanWithoutAFailingLaneStops) {
  // Five lanes make a single short chunk. Its first call reports a failure, but the scan that
  // looks for the lane calls the operation again with the count above 0, finds nothing and stops.
  const std::vector<uint32_t> values(5, 1);
  std::vector<uint32_t> out(5);
  int calls = 0;
  EXPECT_STOPS((void)try_map_into(std::span<const uint32_t>(values), std::span<uint32_t>(out), FailsOnce{&calls}),
               "internal error: entered unreachable code: cold_scan called without a failing lane");
}

}  // namespace
}  // namespace tarnel::lane_kernels
