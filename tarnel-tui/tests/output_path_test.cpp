// Convert's output file: its name, and the test that refuses to overwrite the input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "convert/output_path.hpp"
#include "run_tn.hpp"

namespace tarnel::tui {
namespace {

namespace fs = std::filesystem;

// Only a dot in the last path component starts an extension: a.b.parquet keeps its a.b, while
// dir.d/data has none and gets .tarnel appended. An input x.tarnel maps to itself, so the output
// can name the input.
TEST(TarnelOutputPath, ReplacesTheLastExtension) {
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"data.parquet", "data.tarnel"},   {"data", "data.tarnel"},       {"a.b.parquet", "a.b.tarnel"},
      {"dir.d/data", "dir.d/data.tarnel"}, {"/x/y.parquet", "/x/y.tarnel"}, {"x.tarnel", "x.tarnel"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnel_output_path(c.input), c.output) << c.input;
}

class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_scratch_dir("same-file"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SameFileTest, ComparesDeviceAndInode) {
  std::string a = dir_ + "/a", b = dir_ + "/b";
  // Both files hold the same byte, so a comparison by content would take a and b for one file.
  std::ofstream(a) << "x";
  std::ofstream(b) << "x";
  ASSERT_EQ(::link(a.c_str(), (dir_ + "/hard").c_str()), 0);
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, dir_ + "/./a"));
  EXPECT_TRUE(same_file(a, dir_ + "/hard"));
  EXPECT_FALSE(same_file(a, b));
  // A path with nothing at it compares as a different file.
  EXPECT_FALSE(same_file(a, dir_ + "/missing"));
}

}  // namespace
}  // namespace tarnel::tui
