// The block kernels against a bit-by-bit reference of the packed layout, on
// every build this processor can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/fastlanes/fl_kernels.hpp"

namespace tarnel::fastlanes {
namespace {

std::vector<const FlKernels*> runnable_builds() {
  std::vector<const FlKernels*> out{&fl_kernels_portable()};
  if (fl_avx2_supported(detected_cpu_features())) out.push_back(&fl_kernels_avx2());
  if (fl_avx512_supported(detected_cpu_features())) out.push_back(&fl_kernels_avx512());
  return out;
}

// Written from the layout's definition alone: the value at (row, lane) is
// block position ORDER[row / 8] * 16 + (row % 8) * 128 + lane, and its bits
// are bits row * W ... row * W + W - 1 of the lane's bit stream, whose bit k
// is bit k % B of word lane + (k / B) * LANES.
template <class T>
std::vector<T> reference_pack(unsigned width, const std::vector<T>& values) {
  constexpr unsigned B = sizeof(T) * 8;
  constexpr size_t lanes = 1024 / B;
  static constexpr unsigned kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::vector<T> words(width * lanes, T{0});
  for (unsigned row = 0; row < B; ++row) {
    for (size_t lane = 0; lane < lanes; ++lane) {
      const T value = values[kOrder[row / 8] * 16 + (row % 8) * 128 + lane];
      for (unsigned j = 0; j < width; ++j) {
        if (((value >> j) & 1U) == 0) continue;
        const size_t k = static_cast<size_t>(row) * width + j;
        words[lane + (k / B) * lanes] = static_cast<T>(words[lane + (k / B) * lanes] | (T{1} << (k % B)));
      }
    }
  }
  return words;
}

template <class T>
std::vector<T> random_block(std::mt19937_64& rng) {
  std::vector<T> values(1024);
  for (T& v : values) v = static_cast<T>(rng());
  return values;
}

template <class T>
T low_bits(T value, unsigned width) {
  return width >= sizeof(T) * 8 ? value : static_cast<T>(value & ((T{1} << width) - 1));
}

template <class T>
void check_every_width(const FlKernels& build) {
  constexpr unsigned B = sizeof(T) * 8;
  std::mt19937_64 rng(B);
  const FlTypedKernels<T>& k = build.of<T>();
  for (unsigned width = 0; width <= B; ++width) {
    SCOPED_TRACE(testing::Message() << build.name << " bits " << B << " width " << width);
    const std::vector<T> values = random_block<T>(rng);
    // The high bits of the input are dropped, not mixed into neighbours.
    const std::vector<T> expected = reference_pack<T>(width, values);
    std::vector<T> packed(width * fl_lanes<T> + 1, T{0x5A});
    k.pack(width, values.data(), packed.data());
    ASSERT_EQ(std::vector<T>(packed.begin(), packed.end() - 1), expected);
    ASSERT_EQ(packed.back(), T{0x5A}) << "pack wrote past the block";

    std::vector<T> unpacked(1024);
    k.unpack(width, packed.data(), unpacked.data());
    alignas(64) T streamed[1024];
    k.unpack_streamed(width, packed.data(), streamed);
    const T reference = static_cast<T>(rng());
    std::vector<T> with_reference(1024);
    k.unpack_for(width, packed.data(), reference, with_reference.data());
    alignas(64) T streamed_with_reference[1024];
    k.unpack_for_streamed(width, packed.data(), reference, streamed_with_reference);
    for (size_t i = 0; i < 1024; ++i) {
      const T want = low_bits(values[i], width);
      ASSERT_EQ(unpacked[i], want) << "position " << i;
      ASSERT_EQ(streamed[i], want) << "streamed, position " << i;
      ASSERT_EQ(with_reference[i], static_cast<T>(want + reference)) << "position " << i;
      ASSERT_EQ(streamed_with_reference[i], static_cast<T>(want + reference)) << "streamed, position " << i;
      ASSERT_EQ(fl_unpack_single<T>(width, packed.data(), i), want) << "position " << i;
    }
  }
}

TEST(FlKernels, PackUnpackAndSingleValuesMatchTheReferenceForEveryTypeAndWidth) {
  for (const FlKernels* build : runnable_builds()) {
    check_every_width<uint8_t>(*build);
    check_every_width<uint16_t>(*build);
    check_every_width<uint32_t>(*build);
    check_every_width<uint64_t>(*build);
  }
}

// The signed value of T's width whose zig-zag image is v, as T's bits,
// written from the mapping's definition: 2x for x >= 0, -2x - 1 below.
template <class T>
T zigzag_reference(T v) {
  const int64_t half = static_cast<int64_t>(v / 2);
  return static_cast<T>(v % 2 == 0 ? half : -half - 1);
}

// The fused range tests against the packed values read back one by one
// (as stored, and as zig-zag images): bit p of the block's mask is position
// p's result, whatever the type's lane order; ranges around values of the
// block, empty and full ones, and one that wraps past the type's top.
template <class T>
void check_range_every_width(const FlKernels& build) {
  constexpr unsigned B = sizeof(T) * 8;
  std::mt19937_64 rng(B + 1);
  const FlTypedKernels<T>& k = build.of<T>();
  const struct {
    std::string_view name;
    void (*kernel)(unsigned, const T*, T, T, uint64_t*);
    T (*read)(T);
  } forms[] = {{"stored", k.unpack_in_range, [](T v) { return v; }},
               {"zigzag", k.unpack_zigzag_in_range, &zigzag_reference<T>}};
  for (unsigned width = 0; width <= B; ++width) {
    const std::vector<T> values = random_block<T>(rng);
    std::vector<T> packed(width * fl_lanes<T> + 1);
    k.pack(width, values.data(), packed.data());
    for (const auto& form : forms) {
      const T some = form.read(low_bits(values[rng() % 1024], width));
      const T other = form.read(low_bits(values[rng() % 1024], width));
      const struct {
        T low, span;
      } ranges[] = {{some, T{0}},
                    {std::min(some, other), static_cast<T>(std::max(some, other) - std::min(some, other))},
                    {T{0}, static_cast<T>(~T{0})},
                    {static_cast<T>(~T{0}), T{1}},
                    {static_cast<T>(some + 1), static_cast<T>(~T{0} - 1)}};
      for (const auto& range : ranges) {
        SCOPED_TRACE(testing::Message() << build.name << " " << form.name << " bits " << B << " width " << width
                                        << " low " << uint64_t{range.low} << " span " << uint64_t{range.span});
        std::vector<uint64_t> words(17, 0x5A5A);
        form.kernel(width, packed.data(), range.low, range.span, words.data());
        for (size_t p = 0; p < 1024; ++p) {
          const bool want = static_cast<T>(form.read(low_bits(values[p], width)) - range.low) <= range.span;
          ASSERT_EQ(((words[p / 64] >> (p % 64)) & 1) != 0, want) << "position " << p;
        }
        ASSERT_EQ(words[16], 0x5A5A) << "wrote past the block's mask";
      }
    }
  }
}

TEST(FlKernels, UnpackInRangeMatchesThePackedValuesForEveryTypeAndWidth) {
  for (const FlKernels* build : runnable_builds()) {
    check_range_every_width<uint8_t>(*build);
    check_range_every_width<uint16_t>(*build);
    check_range_every_width<uint32_t>(*build);
    check_range_every_width<uint64_t>(*build);
  }
}

// Single set values and the one word that must hold them, worked out by hand.
TEST(FlKernels, GoldenWords) {
  struct Case {
    unsigned bits;
    unsigned width;
    size_t position;
    uint64_t value;
    size_t word;
    uint64_t expected;
  };
  const Case cases[] = {
      {32, 1, 0, 1, 0, 0x1},            // lane 0, row 0
      {32, 1, 1, 1, 1, 0x1},            // lane 1, row 0
      {32, 1, 128, 1, 0, 0x2},          // lane 0, row 1
      {32, 1, 32, 1, 0, 0x10000},       // lane 0, row 16 (order 2 -> group 2)
      {32, 3, 128, 5, 0, 0x28},         // row 1 at bit 3
      {32, 3, 327, 4, 39, 0x1},         // lane 7, row 10: bits 30..32, the top bit in the lane's second word
      {8, 3, 384, 6, 128, 0xC},         // lane 0, row 3: bits 9..11 -> bits 1..3 of the lane's second word
      {16, 5, 64, 31, 128, 0x1F00},     // lane 0, row 8 (order 4 -> group 1): bits 40..44 -> word 2
      {64, 63, 1023, 1, 15 + 62 * 16, uint64_t{1} << 1},  // lane 15, row 63: bit 3969 -> word 62, bit 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "/" << c.width << " at " << c.position);
    for (const FlKernels* build : runnable_builds()) {
      auto run = [&]<class T>(T) {
        std::vector<T> values(1024, T{0});
        values[c.position] = static_cast<T>(c.value);
        std::vector<T> packed(c.width * fl_lanes<T>);
        build->of<T>().pack(c.width, values.data(), packed.data());
        for (size_t w = 0; w < packed.size(); ++w) {
          const uint64_t want = w == c.word ? c.expected : 0;
          ASSERT_EQ(static_cast<uint64_t>(packed[w]), want) << build->name << " word " << w;
        }
      };
      if (c.bits == 8) run(uint8_t{});
      if (c.bits == 16) run(uint16_t{});
      if (c.bits == 32) run(uint32_t{});
      if (c.bits == 64) run(uint64_t{});
    }
  }
}

TEST(FlKernels, TransposeMapsTheDocumentedPositions) {
  EXPECT_EQ(fl_transpose(0), 0U);
  EXPECT_EQ(fl_transpose(1), 64U);
  EXPECT_EQ(fl_transpose(64), 8U);
  EXPECT_EQ(fl_transpose(128), 1U);
  std::vector<bool> seen(1024, false);
  for (size_t x = 0; x < 1024; ++x) seen.at(fl_transpose(x)) = true;
  for (size_t x = 0; x < 1024; ++x) EXPECT_TRUE(seen[x]) << x;
}

// Bases 0 and every delta 1: each lane holds a run of B consecutive
// positions, so position p decodes to (p mod B) + 1 whatever the type.
template <class T>
void check_unit_deltas(const FlKernels& build) {
  constexpr unsigned B = sizeof(T) * 8;
  std::vector<T> deltas(1024, T{1});
  std::vector<T> bases(fl_lanes<T>, T{0});
  std::vector<T> transposed(1024);
  std::vector<T> out(1024);
  build.of<T>().undelta(deltas.data(), bases.data(), transposed.data());
  build.of<T>().untranspose(transposed.data(), out.data());
  for (size_t p = 0; p < 1024; ++p) ASSERT_EQ(out[p], static_cast<T>(p % B + 1)) << build.name << " bits " << B << " position " << p;
}

TEST(FlKernels, UndeltaWalksEachLaneInPositionOrder) {
  for (const FlKernels* build : runnable_builds()) {
    check_unit_deltas<uint8_t>(*build);
    check_unit_deltas<uint16_t>(*build);
    check_unit_deltas<uint32_t>(*build);
    check_unit_deltas<uint64_t>(*build);
  }
}

TEST(FlKernels, UndeltaWrapsAndStartsFromTheLaneBase) {
  for (const FlKernels* build : runnable_builds()) {
    std::vector<uint8_t> deltas(1024, 0);
    std::vector<uint8_t> bases(128, 0);
    bases[0] = 250;
    deltas[0] = 10;  // lane 0, row 0: position 0
    std::vector<uint8_t> transposed(1024);
    std::vector<uint8_t> out(1024);
    build->u8.undelta(deltas.data(), bases.data(), transposed.data());
    build->u8.untranspose(transposed.data(), out.data());
    for (size_t p = 0; p < 8; ++p) EXPECT_EQ(out[p], 4) << p;
    EXPECT_EQ(out[8], 0);
  }
}

// A build is chosen only where the processor has every instruction set it
// is compiled with: AVX2 alone does not run the AVX2 build (it also uses
// BMI2), nor AVX-512 F and BW the AVX-512 one (it also uses VL).
TEST(FlKernelsDispatch, NeedsEveryInstructionSetOfTheBuild) {
  const CpuFeatures avx2{.avx2 = true, .bmi2 = true};
  const CpuFeatures avx512{.avx2 = true, .avx512f = true, .bmi2 = true, .avx512bw = true, .avx512vl = true};
  auto without = [](CpuFeatures f, bool CpuFeatures::*feature) {
    f.*feature = false;
    return f;
  };
  const struct {
    std::string name;
    CpuFeatures cpu;
    std::string_view build;
  } cases[] = {
      {"none", CpuFeatures{}, "portable"},
      {"avx2 and bmi2", avx2, "avx2"},
      {"avx2 without bmi2", without(avx2, &CpuFeatures::bmi2), "portable"},
      {"avx-512", avx512, "avx512"},
      {"avx-512 without vl", without(avx512, &CpuFeatures::avx512vl), "avx2"},
      {"avx-512 without bw", without(avx512, &CpuFeatures::avx512bw), "avx2"},
      {"avx-512 without bmi2", without(avx512, &CpuFeatures::bmi2), "portable"},
      {"avx-512 without avx2", without(avx512, &CpuFeatures::avx2), "portable"},
  };
  for (const auto& c : cases) EXPECT_EQ(fl_kernels_for(c.cpu).name, c.build) << c.name;
}

// Every instruction set a build lists is one the processor check knows:
// otherwise the build could never be chosen.
TEST(FlKernelsDispatch, EveryListedInstructionSetIsKnown) {
  CpuFeatures everything;
  for (bool* f : {&everything.avx2, &everything.avx512f, &everything.avx512_vpopcntdq, &everything.avx512_vbmi2,
                  &everything.bmi2, &everything.avx512bw, &everything.avx512_vbmi, &everything.avx512vl}) {
    *f = true;
  }
  EXPECT_TRUE(fl_avx2_supported(everything)) << fl_avx2_features();
  EXPECT_TRUE(fl_avx512_supported(everything)) << fl_avx512_features();
  EXPECT_EQ(fl_kernels_for(everything).name, "avx512");
}

// Every entry of every build this processor runs gives the portable build's
// output on the same inputs.
template <class T>
void check_builds_agree(const std::vector<const FlKernels*>& builds) {
  constexpr unsigned B = sizeof(T) * 8;
  std::mt19937_64 rng(B + 2);
  const FlTypedKernels<T>& portable = fl_kernels_portable().of<T>();
  for (unsigned width = 0; width <= B; ++width) {
    const std::vector<T> values = random_block<T>(rng);
    const std::vector<T> bases = random_block<T>(rng);
    const T reference = static_cast<T>(rng());
    const T low = static_cast<T>(rng());
    const T span = static_cast<T>(rng());
    std::vector<T> packed(width * fl_lanes<T>);
    portable.pack(width, values.data(), packed.data());
    struct Outputs {
      std::vector<std::vector<T>> values;
      std::vector<uint64_t> words;
      std::vector<uint64_t> zigzag_words;
    };
    auto outputs = [&](const FlTypedKernels<T>& k) {
      Outputs result{std::vector<std::vector<T>>(7, std::vector<T>(1024)), std::vector<uint64_t>(16),
                     std::vector<uint64_t>(16)};
      std::vector<std::vector<T>>& out = result.values;
      std::vector<T> repacked(width * fl_lanes<T>);
      k.pack(width, values.data(), repacked.data());
      out[0].assign(repacked.begin(), repacked.end());
      k.unpack(width, packed.data(), out[1].data());
      alignas(64) T streamed[1024];
      k.unpack_streamed(width, packed.data(), streamed);
      out[2].assign(streamed, streamed + 1024);
      k.unpack_for(width, packed.data(), reference, out[3].data());
      alignas(64) T streamed_for[1024];
      k.unpack_for_streamed(width, packed.data(), reference, streamed_for);
      out[4].assign(streamed_for, streamed_for + 1024);
      k.undelta(values.data(), bases.data(), out[5].data());
      k.untranspose(values.data(), out[6].data());
      k.unpack_in_range(width, packed.data(), low, span, result.words.data());
      k.unpack_zigzag_in_range(width, packed.data(), low, span, result.zigzag_words.data());
      return result;
    };
    const auto expected = outputs(portable);
    for (const FlKernels* build : builds) {
      SCOPED_TRACE(testing::Message() << build->name << " bits " << B << " width " << width);
      const auto actual = outputs(build->of<T>());
      for (size_t entry = 0; entry < expected.values.size(); ++entry) {
        ASSERT_EQ(actual.values[entry], expected.values[entry]) << "output " << entry;
      }
      ASSERT_EQ(actual.words, expected.words) << "range mask";
      ASSERT_EQ(actual.zigzag_words, expected.zigzag_words) << "zig-zag range mask";
    }
  }
}

TEST(FlKernelsDispatch, EveryBuildThisProcessorRunsAgreesWithThePortableOne) {
  const std::vector<const FlKernels*> builds = runnable_builds();
  check_builds_agree<uint8_t>(builds);
  check_builds_agree<uint16_t>(builds);
  check_builds_agree<uint32_t>(builds);
  check_builds_agree<uint64_t>(builds);
}

}  // namespace
}  // namespace tarnel::fastlanes
