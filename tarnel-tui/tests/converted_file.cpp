/*
 * Converts one generated Parquet table to a Tarnel file once per suite, then lets tests examine it
 * through tn's JSON output or its raw bytes. The suite set-up must run first, since the other
 * methods work on the directory it fills. The layout JSON is flattened into a map from dotted path
 * to entry, with the root under the empty path.
 */
#include "converted_file.hpp"

#include <filesystem>
#include <fstream>

#include "duckdb_fixture.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// id and s.a are too large for one chunk; small and the strings fit a
// dictionary; s is a nullable struct with a validity of its own.
const char* const kSelect =
    "SELECT i AS id, (i % 1000)::SMALLINT AS small, 'name' || (i % 17) AS name, "
    "CASE WHEN i % 7 = 0 THEN NULL ELSE i % 3 = 0 END AS flag, "
    "CASE WHEN i % 13 = 0 THEN NULL ELSE {'a': i::INT, 'b': CASE WHEN i % 5 = 0 THEN NULL ELSE 'v' || (i % 11) END} "
    "END AS s FROM range(300000) t(i)";

// Recurses depth first: a chunk "[0]" under column "s" lands at "s.[0]".
void index_tree(const nlohmann::ordered_json& node, const std::string& path, std::map<std::string, TreeEntry>& out) {
  TreeEntry& entry = out[path];
  entry.row_count = node["row_count"];
  for (const auto& id : node["segment_ids"]) entry.segment_ids.push_back(id);
  uint64_t chunk_rows = 0;
  for (const auto& child : node["children"]) {
    const std::string name = child["name"];
    const std::string child_path = path.empty() ? name : path + "." + name;
    index_tree(child, child_path, out);
    // Chunks take the rows of the chunks before them as offset: with 100 and 50 rows, 0 and 100.
    // Other children neither get an offset here nor advance it.
    if (name.front() == '[') {
      out[child_path].chunk_row_offset = chunk_rows;
      chunk_rows += child["row_count"].get<uint64_t>();
    }
  }
}

}  // namespace

void ConvertedFile::SetUpTestSuite() {
  dir_ = make_scratch_dir("converted");
  write_parquet(dir_ + "/mixed.parquet", kSelect, "ROW_GROUP_SIZE 100000");
  TnRun convert = run_tn({"convert", "-q", "mixed.parquet"}, dir_);
  ASSERT_EQ(convert.status, 0) << convert.err;
}

void ConvertedFile::TearDownTestSuite() { fs::remove_all(dir_); }

TnRun ConvertedFile::tn(const std::vector<std::string>& args) { return run_tn(args, dir_); }

ConvertedFile::Json ConvertedFile::document(const std::vector<std::string>& args) {
  TnRun run = tn(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // A failed expectation above does not stop here; output that is not JSON makes parse throw.
  Json doc = Json::parse(run.out);
  // Pins the exact text too: two-space indentation and one final newline.
  EXPECT_EQ(run.out, doc.dump(2) + "\n");
  return doc;
}

uint64_t ConvertedFile::file_size() { return fs::file_size(dir_ + "/mixed.tarnel"); }

uint16_t ConvertedFile::postscript_size() {
  std::ifstream in(dir_ + "/mixed.tarnel", std::ios::binary);
  // The size is the first two of the last six bytes, low byte first: 0x34 0x12 gives 0x1234.
  in.seekg(-6, std::ios::end);
  unsigned char size[2] = {};
  in.read(reinterpret_cast<char*>(size), 2);
  return static_cast<uint16_t>(size[0] | size[1] << 8);
}

ConvertedFile::Json ConvertedFile::inspect_json() { return document({"inspect", "mixed.tarnel", "--json"}); }

ConvertedFile::Json ConvertedFile::layout_json() { return document({"tree", "layout", "--json", "mixed.tarnel"}); }

std::map<std::string, TreeEntry> ConvertedFile::tree_index() {
  std::map<std::string, TreeEntry> index;
  index_tree(layout_json(), "", index);
  return index;
}

}  // namespace tarnel::tui::testing
