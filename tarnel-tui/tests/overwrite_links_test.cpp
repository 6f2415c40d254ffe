// A partitioned COPY with OVERWRITE removes the content of its target folder
// as `rm -r` would, never through a symbolic link below the target: a link
// is removed as a link, and what it points to stays. The target itself, a
// link to a folder, is followed: the COPY writes there. With
// OVERWRITE_OR_IGNORE a link at a file's path is replaced as a link too: the
// file it names, or would make, outside the target is never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "duckdb_fixture.hpp"
#include "folder_tree.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

TEST(OverwriteLinks, OverwriteRemovesALinkAsALinkAndNeverWhatItPointsTo) {
  struct Case {
    const char* name;
    std::vector<std::string> files;                          // planted, with their folders
    std::vector<std::pair<std::string, std::string>> links;  // planted: the link, what it points to
    std::vector<std::string> left;
    const char* overwrite = "OVERWRITE";
  };
  const std::vector<std::string> outside = {"outside", "outside/keep.txt", "outside/sub", "outside/sub/deep.txt"};
  const auto with_outside = [&](std::vector<std::string> names) {
    names.insert(names.end(), outside.begin(), outside.end());
    std::sort(names.begin(), names.end());
    return names;
  };
  const Case cases[] = {
      // DuckDB empties the folders it lists and leaves them.
      {"a link to a folder outside",
       {"outside/keep.txt", "outside/sub/deep.txt", "t/p=9/old.txt"},
       {{"t/zzz", "../outside"}},
       with_outside({"t", "t/p=9", "t/s=a", "t/s=a/data_0.tarnel"})},
      {"a link deeper down",
       {"outside/keep.txt", "outside/sub/deep.txt", "t/p=1/old.txt"},
       {{"t/p=1/deep", "../../outside"}},
       with_outside({"t", "t/p=1", "t/s=a", "t/s=a/data_0.tarnel"})},
      {"a link to a file", {"outside/keep.txt", "outside/sub/deep.txt"}, {{"t/kept", "../outside/keep.txt"}},
       with_outside({"t", "t/s=a", "t/s=a/data_0.tarnel"})},
      {"the target a link to a folder",
       {"outside/keep.txt", "outside/sub/deep.txt", "real/old.txt", "real/sub/old.txt"},
       {{"t", "real"}, {"real/zzz", "../outside"}},
       with_outside({"real", "real/s=a", "real/s=a/data_0.tarnel", "real/sub", "t -> real"})},
      {"a link at the file's path to a file outside",
       {"outside/keep.txt", "outside/sub/deep.txt"},
       {{"t/s=a/data_0.tarnel", "../../outside/keep.txt"}},
       with_outside({"t", "t/s=a", "t/s=a/data_0.tarnel"}),
       "OVERWRITE_OR_IGNORE"},
      {"a link at the file's path to a file not yet made outside",
       {"outside/keep.txt", "outside/sub/deep.txt"},
       {{"t/s=a/data_0.tarnel", "../../outside/made.tarnel"}},
       with_outside({"t", "t/s=a", "t/s=a/data_0.tarnel"}),
       "OVERWRITE_OR_IGNORE"},
  };
  const std::string scratch = converted_scratch_dir("overwrite-links", "small", "SELECT 1 AS one");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch + "/" + c.name;
    for (const std::string& file : c.files) {
      fs::create_directories(fs::path(dir + "/" + file).parent_path());
      std::ofstream(dir + "/" + file) << file;
    }
    for (const auto& [link, to] : c.links) {
      fs::create_directories(fs::path(dir + "/" + link).parent_path());
      fs::create_symlink(to, dir + "/" + link);
    }
    fs::copy_file(scratch + "/small.tarnel", dir + "/small.tarnel");
    const TnRun copied =
        run_tn({"query", "small.tarnel", "-s",
                std::string("COPY (SELECT 'a' AS s, 1 AS v) TO 't' (FORMAT tarnel, PARTITION_BY (s), ") +
                    c.overwrite + ")"},
               dir);
    EXPECT_EQ(copied.status, 0) << copied.err;
    fs::remove(dir + "/small.tarnel");
    EXPECT_EQ(tree_of(dir), c.left);
    for (const char* kept : {"outside/keep.txt", "outside/sub/deep.txt"}) {
      std::ifstream in(dir + "/" + kept);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);
    }
  }
  fs::remove_all(scratch);
}

// Only OVERWRITE's look lists a link below a COPY's target as a file: a glob
// below it that DuckDB expands while the COPY runs (the second of a list of
// globs is expanded as the scan comes to it) still goes through the link, as
// it does outside a COPY, where it found no file.
TEST(OverwriteLinks, AGlobBelowACopysTargetStillGoesThroughALink) {
  const std::string dir = converted_scratch_dir("glob-through-links", "small", "SELECT 1 AS one");
  fs::create_directories(dir + "/t");
  fs::create_directories(dir + "/outside/sub");
  std::ofstream(dir + "/t/a.csv") << "v\n1\n";
  std::ofstream(dir + "/outside/sub/b.csv") << "v\n2\n";
  fs::create_symlink("../outside", dir + "/t/zzz");
  const TnRun copied = run_tn({"query", "small.tarnel", "-s",
                               "COPY (SELECT 'x' AS s, sum(v)::INTEGER AS n FROM read_csv(['t/a.csv', 't/*/*/*.csv'])) "
                               "TO 't' (FORMAT tarnel, PARTITION_BY (s), OVERWRITE_OR_IGNORE)"},
                              dir);
  ASSERT_EQ(copied.status, 0) << copied.err;
  const TnRun read = run_tn({"query", "small.tarnel", "-s", "SELECT n FROM read_tarnel('t/s=x/data_0.tarnel')"}, dir);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(nlohmann::json::parse(read.out)["rows"][0]["n"].get<int>(), 3) << read.out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
