// `tn convert` onto names as long as a folder allows: the temporary file
// beside the output takes a shorter name, and none is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

TEST(LongFileNames, ConvertWritesAnOutputNameOfUpTo255Bytes) {
  std::string accented;
  while (accented.size() < 248) accented += "\xc3\xa9";  // é
  struct Case {
    const char* label;
    std::string stem;  // the output is `<stem>.tarnel`
  };
  const Case cases[] = {
      {"255 bytes", std::string(248, 'a')},
      {"240 bytes", std::string(233, 'b')},
      {"255 bytes of two-byte characters", accented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = make_scratch_dir("long-names");
    const std::string input = c.stem + ".pq";
    const std::string output = c.stem + ".tarnel";
    write_parquet(dir + "/" + input, "SELECT range AS i FROM range(1000)");
    const TnRun run = run_tn({"convert", "-q", input}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{input, output}));
    const TnRun query = run_tn({"query", output, "-s", "SELECT sum(i) AS total FROM data"}, dir);
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_NE(query.out.find("499500"), std::string::npos) << query.out;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
