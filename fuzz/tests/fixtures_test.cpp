// The inputs the fuzzers found faults with (fixtures/<target>/<name>), each
// fed again to its target: every one must now end in an error, never in a
// stop or a sanitizer report. And the sample arrays, written as the seed
// generator writes them, must read through the message targets, and sound
// files through the file target, without one, so that the seeds reach the
// decoders and the filters rather than the input checks.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "seed_files.hpp"
#include "tarnel/fuzz/input_layouts.hpp"
#include "tarnel/fuzz/targets.hpp"
#include "tarnel/testing/case_names.hpp"
#include "tarnel/testing/encoding_samples.hpp"

namespace tarnel::fuzz {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string target;
  fs::path path;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.target << "/" << f.path.filename().string(); }

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  for (const Target& t : targets()) {
    const fs::path dir = fs::path(TARNEL_FUZZ_FIXTURES) / t.name;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) out.push_back({std::string(t.name), e.path()});
    }
  }
  std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.path < b.path; });
  return out;
}

class FuzzFixture : public ::testing::TestWithParam<Fixture> {};

// Each input once stopped the program or tripped a sanitizer. What it must
// do now is end, in an error or in rows the target checked (its contract
// checks abort on a wrong answer): a mend may make a hostile claim harmless
// instead of refusing it, as with patch counts bounded before they are used.
TEST_P(FuzzFixture, EndsWithoutAStop) {
  std::ifstream file(GetParam().path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const Target& t : targets()) {
    if (t.name != GetParam().target) continue;
    const TarnelResult<void> result = t.run(bytes);
    if (!result.ok()) SUCCEED() << result.error().to_string();
  }
}

INSTANTIATE_TEST_SUITE_P(Found, FuzzFixture, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           return test::test_name_of(info.param.target + "_" +
                                                             info.param.path.filename().string());
                         });
// No fixture yet is no failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzFixture);

TEST(FuzzSeeds, SampleMessagesReadThroughTheMessageTargets) {
  for (const serde_samples::Sample& s : serde_samples::samples()) {
    SCOPED_TRACE(s.name);
    const ArrayRef array = s.build();
    std::vector<uint64_t> rows;
    if (array.len() > 0) rows = {0, array.len() - 1};
    TarnelResult<std::vector<uint8_t>> message = write_message_input(array, rows, false);
    ASSERT_TRUE(message.ok()) << message.error().to_string();
    TarnelResult<void> read = run_array_message(*message);
    EXPECT_TRUE(read.ok()) << read.error().to_string();
    TarnelResult<std::vector<uint8_t>> fetch = write_message_input(array, rows, true);
    ASSERT_TRUE(fetch.ok()) << fetch.error().to_string();
    TarnelResult<void> fetched = run_row_fetch(*fetch);
    EXPECT_TRUE(fetched.ok()) << fetched.error().to_string();
  }
}

// A sound file reads and filters through the file target without an error,
// so the fuzzer's mutations of the seed files meet zone pruning and the
// compare kernels rather than a filter the scan refuses.
TEST(FuzzSeeds, SoundFilesReadAndFilterThroughTheFileTarget) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "default");
    btrblocks::CompressorBuilder schemes = btrblocks::default_scheme_list();
    if (compact) schemes = btrblocks::with_compact_schemes(std::move(schemes));
    TarnelResult<std::vector<uint8_t>> file = write_file(mixed_table(5000), std::move(schemes));
    ASSERT_TRUE(file.ok()) << file.error().to_string();
    TarnelResult<void> read = run_file_scan(*file);
    EXPECT_TRUE(read.ok()) << read.error().to_string();
  }
}

}  // namespace
}  // namespace tarnel::fuzz
