// Convert's output file: its name, the staging beside it, and the refusal to
// overwrite the input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "convert/staged_output.hpp"
#include "run_tn.hpp"

namespace tarnel::tui {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened yields an empty string, so a missing file shows up as a mismatch in
// the caller's comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only a dot in the last path component counts: "dir.d/data" gains an extension and keeps its
// directory. "x.tarnel" maps to itself, so the derived name can be the input's own.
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

class StagedOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_scratch_dir("staged"); }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts direct children only; a temporary left beside the output would make it 2.
  size_t entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }
  std::string dir_;
};

TEST_F(StagedOutputTest, CommitReplacesTheFinalFile) {
  std::string final_path = dir_ + "/out.tarnel";
  // The unnamed stream closes at the end of the statement, so "old" is on file before staging
  // starts.
  std::ofstream(final_path) << "old";
  auto staged = StagedOutput::create(final_path);
  ASSERT_TRUE(staged.ok()) << staged.error().to_string();
  ASSERT_EQ(::write(staged->fd(), "new", 3), 3);
  EXPECT_EQ(slurp(final_path), "old");  // untouched until the commit
  ASSERT_TRUE(staged->commit().ok());
  EXPECT_EQ(slurp(final_path), "new");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(StagedOutputTest, AbandonedWriteLeavesTheEarlierFileAndNoTemporary) {
  std::string final_path = dir_ + "/out.tarnel";
  std::ofstream(final_path) << "old";
  {
    // Leaving this block destroys the result with no commit made, which is the abandonment under
    // test.
    auto staged = StagedOutput::create(final_path);
    ASSERT_TRUE(staged.ok());
    ASSERT_EQ(::write(staged->fd(), "partial", 7), 7);
  }
  EXPECT_EQ(slurp(final_path), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(StagedOutputTest, SameFileComparesDeviceAndInode) {
  std::string a = dir_ + "/a", b = dir_ + "/b";
  std::ofstream(a) << "x";
  std::ofstream(b) << "x";
  // A hard link is a second name for one inode, while `b` has equal bytes in an inode of its own.
  ASSERT_EQ(::link(a.c_str(), (dir_ + "/hard").c_str()), 0);
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, dir_ + "/./a"));
  EXPECT_TRUE(same_file(a, dir_ + "/hard"));
  EXPECT_FALSE(same_file(a, b));
  EXPECT_FALSE(same_file(a, dir_ + "/missing"));
}

}  // namespace
}  // namespace tarnel::tui
