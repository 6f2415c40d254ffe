// Intersection by rank: every strategy against a naive reference over random
// masks of several densities, on the portable and the BMI2 paths; the
// strategy choice; the uniform forms; and the length check.
#include <gtest/gtest.h>

#include <tarnel/buffer/bit_cpu.hpp>

#include "mask_test_util.hpp"
#include "tarnel/mask/intersect_by_rank.hpp"

namespace tarnel {
namespace {

using rank_intersection::Strategy;
using test::bools_of;
using test::mask_of;
using Kind = Mask::Kind;

// Row i survives when S keeps it and M keeps its rank among S's rows.
std::vector<bool> reference(const std::vector<bool>& s, const std::vector<bool>& m) {
  std::vector<bool> out(s.size(), false);
  uint64_t r = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i]) out[i] = m[r++];
  }
  return out;
}

constexpr Strategy kStrategies[] = {Strategy::Gather, Strategy::SelectByRank, Strategy::DepositFromIndices,
                                    Strategy::DepositFromBits};

std::vector<CpuFeatures> paths() {
  std::vector<CpuFeatures> out{CpuFeatures{}};
  if (detected_cpu_features().bmi2) out.push_back(CpuFeatures{.bmi2 = true});
  return out;
}

TEST(IntersectByRank, EveryStrategyMatchesTheReference) {
  std::mt19937_64 rng(2024);
  const double densities[] = {0.001, 0.1, 0.5, 0.99};
  int explicit_pairs = 0;
  for (uint64_t n : {64u, 1000u, 4099u, 20000u}) {
    for (double s_density : densities) {
      for (double m_density : densities) {
        const uint64_t offset = rng() % 8;
        const std::vector<bool> s_bits = test::random_bools(rng, n, s_density);
        const std::vector<bool> m_bits = test::random_bools(rng, test::count_true(s_bits), m_density);
        const std::vector<bool> expected = reference(s_bits, m_bits);
        const Mask s = mask_of(s_bits, offset);
        const Mask m = mask_of(m_bits, 7 - offset);
        SCOPED_TRACE(testing::Message() << "n " << n << " S " << s_density << " M " << m_density);

        EXPECT_EQ(bools_of(s.intersect_by_rank(m)), expected);
        if (s.kind() != Kind::Values || m.kind() != Kind::Values) continue;
        ++explicit_pairs;
        for (const CpuFeatures& cpu : paths()) {
          for (Strategy strategy : kStrategies) {
            // Fresh records, so each strategy starts without computed lists;
            // select by rank runs once on M's bits and once on its positions.
            for (bool m_positions_first : {false, true}) {
              SCOPED_TRACE(testing::Message() << "strategy " << int(strategy) << " bmi2 " << cpu.bmi2
                                              << " positions " << m_positions_first);
              const Mask s2 = mask_of(s_bits, offset);
              const Mask m2 = mask_of(m_bits);
              if (m_positions_first) (void)m2.values()->indices();
              const Mask result = rank_intersection::run(strategy, *s2.values(), *m2.values(), cpu);
              EXPECT_EQ(result.len(), n);
              EXPECT_EQ(result.true_count(), m.true_count());
              EXPECT_EQ(bools_of(result), expected);
              // Gather and select by rank hand their positions to the result.
              const bool keeps_positions = strategy == Strategy::Gather || strategy == Strategy::SelectByRank;
              EXPECT_EQ(result.values()->has_indices(), keeps_positions);
            }
          }
        }
      }
    }
  }
  EXPECT_GT(explicit_pairs, 30);
}

TEST(IntersectByRank, SmallExampleByEveryStrategy) {
  const std::vector<bool> s_bits{false, true, false, false, true, false, true, false, false, true};
  const std::vector<bool> m_bits{false, true, false, true};
  std::vector<bool> expected(10, false);
  expected[4] = expected[9] = true;
  for (const CpuFeatures& cpu : paths()) {
    for (Strategy strategy : kStrategies) {
      const Mask s = mask_of(s_bits);
      const Mask m = mask_of(m_bits);
      EXPECT_EQ(bools_of(rank_intersection::run(strategy, *s.values(), *m.values(), cpu)), expected);
    }
  }
  EXPECT_EQ(bools_of(mask_of(s_bits).intersect_by_rank(mask_of(m_bits))), expected);
}

TEST(IntersectByRank, UniformFormsSettleTheResult) {
  const Mask m = mask_of({true, false, false, true, true, false, true, false});
  EXPECT_EQ(Mask::new_true(8).intersect_by_rank(m).values(), m.values());

  const Mask s = mask_of({true, false, false, true, true, false, false, false});  // true count 3
  EXPECT_EQ(s.intersect_by_rank(Mask::new_true(3)).values(), s.values());
  const Mask none = s.intersect_by_rank(Mask::new_false(3));
  EXPECT_TRUE(none.all_false());
  EXPECT_EQ(none.len(), 8u);

  const Mask empty = Mask::new_false(8).intersect_by_rank(Mask::new_true(0));
  EXPECT_TRUE(empty.all_false());
  EXPECT_EQ(empty.len(), 8u);
  EXPECT_TRUE(Mask::new_true(4).intersect_by_rank(Mask::new_false(4)).all_false());
}

// S of length 100,000 with true count t, M of length t with true count m; the
// lists named are computed before choosing.
struct ChoiceCase {
  uint64_t t;
  uint64_t m;
  bool s_positions;
  bool m_positions;
  Strategy expected;
};

Mask spread(uint64_t len, uint64_t count) {
  std::vector<uint64_t> positions;
  for (uint64_t i = 0; i < count; ++i) positions.push_back(i * (len / count));
  // from_indices fills the positions; rebuild from the bits to start without them.
  return Mask::from_buffer(Mask::from_indices(len, std::move(positions)).values()->bit_buffer());
}

TEST(IntersectByRank, ChoosesTheStrategyByDensityAndComputedLists) {
  const ChoiceCase cases[] = {
      {1000, 10, false, false, Strategy::Gather},
      {1000, 900, false, true, Strategy::Gather},
      {1000, 900, true, true, Strategy::Gather},
      {10000, 100, true, true, Strategy::Gather},
      {10000, 100, false, true, Strategy::SelectByRank},
      {10000, 100, false, false, Strategy::SelectByRank},
      {10000, 2000, false, true, Strategy::DepositFromIndices},
      {10000, 2000, false, false, Strategy::DepositFromBits},
      {10000, 3000, false, true, Strategy::DepositFromBits},
      {10000, 3000, false, false, Strategy::DepositFromBits},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "t " << c.t << " m " << c.m << " S positions " << c.s_positions
                                    << " M positions " << c.m_positions);
    const Mask s = spread(100000, c.t);
    const Mask m = spread(c.t, c.m);
    if (c.s_positions) (void)s.values()->indices();
    if (c.m_positions) (void)m.values()->indices();
    EXPECT_EQ(rank_intersection::choose(*s.values(), *m.values()), c.expected);
  }
}

TEST(IntersectByRank, GatherLeavesComputedPositionsOnItsOperands) {
  const Mask s = spread(100000, 1000);
  const Mask m = spread(1000, 10);
  (void)s.intersect_by_rank(m);
  EXPECT_TRUE(s.values()->has_indices());
  EXPECT_TRUE(m.values()->has_indices());

  // The other strategies compute no list that did not exist.
  const Mask s2 = spread(100000, 10000);
  const Mask m2 = spread(10000, 3000);
  (void)s2.intersect_by_rank(m2);
  EXPECT_FALSE(s2.values()->has_indices());
  EXPECT_FALSE(m2.values()->has_indices());
}

class IntersectByRankDeathTest : public test::MaskDeathTest {};

TEST_F(IntersectByRankDeathTest, MaskLengthMustEqualTrueCount) {
  const Mask s = mask_of({true, true, false, true, true});  // true count 4
  EXPECT_STOPS(s.intersect_by_rank(Mask::new_true(3)), "assertion `left == right` failed\n  left: 4\n right: 3");
  // An M longer than S's true count would have every strategy read or place
  // ranks beyond S's rows (rank 5 of 4); each stops before touching a list.
  const Mask m = mask_of({true, false, false, false, false, true});
  for (const CpuFeatures& cpu : paths()) {
    for (Strategy strategy : kStrategies) {
      EXPECT_STOPS(rank_intersection::run(strategy, *s.values(), *m.values(), cpu),
                        "assertion `left == right` failed\n  left: 4\n right: 6");
    }
  }
}

// The choice between BMI2 and the portable routines follows the processor
// switches (read once per process, hence a child process).
TEST_F(IntersectByRankDeathTest, PortableSwitchKeepsResults) {
  const auto run_portable = [] {
    setenv("TARNEL_FORCE_PORTABLE", "1", 1);
    if (cpu_features().bmi2) std::exit(2);
    std::mt19937_64 rng(3);
    for (double density : {0.02, 0.3, 0.9}) {
      const std::vector<bool> s_bits = test::random_bools(rng, 5000, 0.5);
      const std::vector<bool> m_bits = test::random_bools(rng, test::count_true(s_bits), density);
      if (bools_of(mask_of(s_bits).intersect_by_rank(mask_of(m_bits))) != reference(s_bits, m_bits)) std::exit(1);
    }
    std::exit(0);
  };
  EXPECT_EXIT(run_portable(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnel
