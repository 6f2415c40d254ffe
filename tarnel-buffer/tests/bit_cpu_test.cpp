// The processor features and the test switches that force each path.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "tarnel/buffer/bit_cpu.hpp"

namespace tarnel {
namespace {

TEST(BitCpu, SubsetsStartPortableAndStayWithinTheProcessor) {
  const std::vector<CpuFeatures> subsets = cpu_feature_subsets();
  ASSERT_FALSE(subsets.empty());
  EXPECT_EQ(subsets.front(), CpuFeatures{});
  EXPECT_EQ(subsets.back(), detected_cpu_features());
  for (const CpuFeatures& f : subsets) EXPECT_EQ(f & detected_cpu_features(), f);
}

// Features by the compiler's names, alone and in lists: every listed one
// must be present, and a name the table does not know never is.
TEST(BitCpu, FeaturesByName) {
  const CpuFeatures cpu{.avx2 = true, .bmi2 = true, .avx512vl = true};
  const struct {
    std::string_view names;
    bool has;
  } cases[] = {
      {"avx2", true},           {"bmi2", true},         {"avx512vl", true},       {"avx512f", false},
      {"avx2 bmi2", true},      {"avx2,bmi2", true},    {"avx2 bmi2 avx512bw", false},
      {"avx2 sse9", false},     {"", true},             {"avx2  bmi2 ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_has_all(cpu, c.names), c.has) << c.names;
  EXPECT_FALSE(cpu_has(cpu, "avx"));  // not in the table: never assumed
  EXPECT_TRUE(cpu_has(cpu, "avx512vl"));
}

// The switches are read once per process, so each case runs in a fresh
// process ("threadsafe" death tests re-execute the binary) that inherits the
// variable; this process has already fixed its own features.
class BitCpuSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    (void)cpu_features();
  }
  void TearDown() override {
    unsetenv("TARNEL_FORCE_PORTABLE");
    unsetenv("TARNEL_CPU_DISABLE");
  }
};

TEST_F(BitCpuSwitches, ForcePortableClearsEveryFeature) {
  setenv("TARNEL_FORCE_PORTABLE", "1", 1);
  EXPECT_EXIT(std::exit(cpu_features() == CpuFeatures{} ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(BitCpuSwitches, ForcePortableNeedsExactlyOne) {
  setenv("TARNEL_FORCE_PORTABLE", "yes", 1);
  EXPECT_EXIT(std::exit(cpu_features() == detected_cpu_features() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(BitCpuSwitches, DisableListClearsTheNamedFeatures) {
  setenv("TARNEL_CPU_DISABLE", "bmi2,avx2,avx512vl,nonsense", 1);
  CpuFeatures expected = detected_cpu_features();
  expected.bmi2 = false;
  expected.avx2 = false;
  expected.avx512vl = false;
  EXPECT_EXIT(std::exit(cpu_features() == expected ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnel
