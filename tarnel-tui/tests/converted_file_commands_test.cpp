// `tn inspect`, `tn tree layout` and `tn segments` on one file converted from
// Parquet, with chunked, dictionary, nested struct and nullable columns. What
// the commands fix (sections, titles, key order, paths, dtypes, row counts) is
// compared exactly; sizes and offsets by the invariants they keep and by what
// the commands say of the same file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "duckdb_fixture.hpp"
#include "json_keys.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

constexpr uint64_t kRows = 300000;

// id and s.a are too large for one chunk; small and the strings fit a
// dictionary; s is a nullable struct with a validity of its own.
const char* const kSelect =
    "SELECT i AS id, (i % 1000)::SMALLINT AS small, 'name' || (i % 17) AS name, "
    "CASE WHEN i % 7 = 0 THEN NULL ELSE i % 3 = 0 END AS flag, "
    "CASE WHEN i % 13 = 0 THEN NULL ELSE {'a': i::INT, 'b': CASE WHEN i % 5 = 0 THEN NULL ELSE 'v' || (i % 11) END} "
    "END AS s FROM range(300000) t(i)";

const Keys kColumns = {"id", "small", "name", "flag", "s", "s.a", "s.b"};
const Keys kSegmentKeys = {"name", "row_offset", "row_count", "byte_offset", "byte_length", "alignment", "byte_gap"};
const Keys kLayoutKeys = {"encoding", "dtype", "row_count", "metadata_bytes", "segment_ids", "children"};

// What the layout tree says of one layout, by its dotted path from the root.
struct TreeEntry {
  uint64_t row_count = 0;
  uint64_t chunk_row_offset = 0;  // within the parent, for a chunk
  std::vector<uint64_t> segment_ids;
};

void index_tree(const Json& node, const std::string& path, std::map<std::string, TreeEntry>& out) {
  TreeEntry& entry = out[path];
  entry.row_count = node["row_count"];
  for (const Json& id : node["segment_ids"]) entry.segment_ids.push_back(id);
  uint64_t chunk_rows = 0;
  for (const Json& child : node["children"]) {
    const std::string name = child["name"];
    const std::string child_path = path.empty() ? name : path + "." + name;
    index_tree(child, child_path, out);
    if (name.front() == '[') {
      out[child_path].chunk_row_offset = chunk_rows;
      chunk_rows += child["row_count"].get<uint64_t>();
    }
  }
}

size_t digits(uint64_t v) { return fmt::formatted_size("{}", v); }

// The footer section as its rules lay it out from the JSON form of the same
// footer: widths from the last offset, the largest length and alignment.
std::string footer_text_from_json(const Json& footer) {
  std::string out = fmt::format(
      "\n=== Footer Segments ===\nTotal segments: {}\nTotal data size: {} bytes\n\nSegment details:\n\n",
      footer["total_segments"].get<uint64_t>(), footer["total_data_size"].get<uint64_t>());
  const Json& segments = footer["segments"];
  uint64_t max_length = 0, max_alignment = 0;
  for (const Json& s : segments) {
    max_length = std::max(max_length, s["length"].get<uint64_t>());
    max_alignment = std::max(max_alignment, s["alignment"].get<uint64_t>());
  }
  const uint64_t last = segments.back()["offset"];
  const size_t wi = digits(segments.size()), ws = digits(last), we = digits(last + max_length);
  const size_t wl = std::max<size_t>(digits(max_length), 6), wa = std::max<size_t>(digits(max_alignment), 5);
  out += fmt::format("{:>{}}  {:>{}}..{:<{}}  {:>{}}  {:>{}}  Path\n", "#", wi, "Start", ws, "End", we, "Length", wl,
                     "Align", wa);
  for (const Json& s : segments) {
    out += fmt::format("{:>{}}  {:>{}}..{:<{}}  {:>{}}  {:>{}}  {}\n", s["index"].get<uint64_t>(), wi,
                       s["offset"].get<uint64_t>(), ws, s["end_offset"].get<uint64_t>(), we,
                       s["length"].get<uint64_t>(), wl, s["alignment"].get<uint64_t>(), wa,
                       s["path"].get<std::string>());
  }
  return out;
}

// One line per layout as the tree display writes it, depth first, from the
// JSON form of the same tree. Verbose lines of flat layouts stop before their
// buffer sizes, which only the segments know.
void layout_lines_from_json(const Json& node, const std::string& prefix, bool verbose, std::vector<std::string>& out) {
  std::string line = fmt::format("{}, dtype: {}", node["encoding"].get<std::string>(), node["dtype"].get<std::string>());
  if (!node["children"].empty()) line += fmt::format(", children: {}", node["children"].size());
  if (verbose) {
    if (node["metadata_bytes"] != 0) line += fmt::format(", metadata: {} bytes", node["metadata_bytes"].get<uint64_t>());
    line += fmt::format(", rows: {}", node["row_count"].get<uint64_t>());
  }
  if (node["encoding"] == "tarnel.flat") {
    line += verbose ? fmt::format(", segment {}, buffers=[", node["segment_ids"][0].get<uint64_t>())
                    : fmt::format(", segment: {}", node["segment_ids"][0].get<uint64_t>());
  } else if (verbose && !node["segment_ids"].empty()) {
    line += fmt::format(", segments: [{}]", fmt::join(node["segment_ids"].get<std::vector<uint64_t>>(), ", "));
  }
  out.back() += line;
  const Json& children = node["children"];
  for (size_t i = 0; i < children.size(); ++i) {
    const bool last = i + 1 == children.size();
    out.push_back(prefix + (last ? "└── " : "├── ") + children[i]["name"].get<std::string>() + ": ");
    layout_lines_from_json(children[i], prefix + (last ? "    " : "│   "), verbose, out);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ConvertedFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = make_scratch_dir("converted");
    write_parquet(dir_ + "/mixed.parquet", kSelect, "ROW_GROUP_SIZE 100000");
    TnRun convert = run_tn({"convert", "-q", "mixed.parquet"}, dir_);
    ASSERT_EQ(convert.status, 0) << convert.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static TnRun tn(const std::vector<std::string>& args) { return run_tn(args, dir_); }

  // A document printed alone, in the writer's pretty form, by a command that succeeded.
  static Json document(const std::vector<std::string>& args) {
    TnRun run = tn(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Json doc = Json::parse(run.out);
    EXPECT_EQ(run.out, doc.dump(2) + "\n");
    return doc;
  }

  static uint64_t file_size() { return fs::file_size(dir_ + "/mixed.tarnel"); }
  static uint16_t postscript_size() {
    std::ifstream in(dir_ + "/mixed.tarnel", std::ios::binary);
    in.seekg(-6, std::ios::end);
    unsigned char size[2] = {};
    in.read(reinterpret_cast<char*>(size), 2);
    return static_cast<uint16_t>(size[0] | size[1] << 8);
  }
  static Json inspect_json() { return document({"inspect", "mixed.tarnel", "--json"}); }
  static Json layout_json() { return document({"tree", "layout", "--json", "mixed.tarnel"}); }
  static std::map<std::string, TreeEntry> tree_index() {
    std::map<std::string, TreeEntry> index;
    index_tree(layout_json(), "", index);
    return index;
  }

  static inline std::string dir_;
};

struct InspectCase {
  const char* name;
  std::vector<std::string> args;
  bool postscript;
  bool footer;
};

void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.name; }

class ConvertedFileInspect : public ConvertedFile, public ::testing::WithParamInterface<InspectCase> {};

const InspectCase kInspectCases[] = {
    {"NoTarget", {}, true, true},
    {"Footer", {"footer"}, true, true},
    {"Postscript", {"postscript"}, true, false},
    {"Eof", {"eof"}, false, false},
};

TEST_P(ConvertedFileInspect, JsonHoldsTheSectionsOfItsTarget) {
  const InspectCase& c = GetParam();
  const Json full = inspect_json();
  // --json before and after the target.
  for (bool json_first : {true, false}) {
    std::vector<std::string> args = {"inspect", "mixed.tarnel"};
    if (json_first) args.push_back("--json");
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (!json_first) args.push_back("--json");
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const Json doc = document(args);
    Keys keys = {"file_path", "file_size", "eof"};
    if (c.postscript) keys.push_back("postscript");
    if (c.footer) keys.push_back("footer");
    EXPECT_EQ(json_keys(doc), keys);
    EXPECT_EQ(doc["file_path"], "mixed.tarnel");
    EXPECT_EQ(doc["file_size"], file_size());
    EXPECT_EQ(doc["eof"], Json::parse(fmt::format(
                              R"({{"version": 1, "current_version": 1, "postscript_size": {}, "magic_bytes": "TRNL",
                                 "valid_magic": true}})",
                              postscript_size())));
    EXPECT_EQ(json_keys(doc["eof"]), (Keys{"version", "current_version", "postscript_size", "magic_bytes", "valid_magic"}));
    for (const char* key : {"postscript", "footer"}) {
      if (doc.contains(key)) {
        EXPECT_EQ(doc[key], full[key]) << key;
      }
    }
  }
}

TEST_P(ConvertedFileInspect, TextShowsTheSectionsOfItsTarget) {
  const InspectCase& c = GetParam();
  const Json doc = inspect_json();
  std::vector<std::string> args = {"inspect", "mixed.tarnel"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  TnRun run = tn(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::string expected = fmt::format(
      "File: mixed.tarnel\nSize: {} bytes\n\n=== EOF Marker ===\nVersion: 1 (current: 1)\nPostscript size: {} "
      "bytes\nMagic bytes: TRNL (VALID)\n",
      file_size(), postscript_size());
  if (c.postscript) {
    expected += "\n=== Postscript ===\n";
    for (auto [key, title] : {std::pair{"dtype", "DType"}, {"layout", "Layout"}, {"statistics", "Statistics"},
                              {"footer", "Footer"}}) {
      const Json& s = doc["postscript"][key];
      expected += fmt::format("  {}: offset={}, length={}, alignment={}\n", title, s["offset"].get<uint64_t>(),
                              s["length"].get<uint64_t>(), s["alignment"].get<uint64_t>());
    }
  }
  if (c.footer) expected += footer_text_from_json(doc["footer"]);
  EXPECT_EQ(run.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, ConvertedFileInspect, ::testing::ValuesIn(kInspectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertedFile, PostscriptRegionsLieBetweenTheDataAndThePostscript) {
  const Json postscript = inspect_json()["postscript"];
  ASSERT_EQ(json_keys(postscript), (Keys{"dtype", "layout", "statistics", "footer"}));
  // The converter embeds the type and the file statistics; the regions follow
  // each other in this order and end where the postscript starts.
  uint64_t end = 0;
  for (const auto& [key, region] : postscript.items()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(region.is_object());
    EXPECT_EQ(json_keys(region), (Keys{"offset", "length", "alignment"}));
    EXPECT_GE(region["offset"].get<uint64_t>(), end);
    EXPECT_GT(region["length"].get<uint64_t>(), 0u);
    EXPECT_TRUE(std::has_single_bit(region["alignment"].get<uint64_t>()));
    end = region["offset"].get<uint64_t>() + region["length"].get<uint64_t>();
  }
  EXPECT_EQ(end, file_size() - 8 - postscript_size());
}

TEST_F(ConvertedFile, FooterListsEverySegmentOnceWithItsLayoutPath) {
  const Json doc = inspect_json();
  const Json& footer = doc["footer"];
  ASSERT_EQ(json_keys(footer), (Keys{"total_segments", "total_data_size", "segments"}));
  const Json& segments = footer["segments"];
  ASSERT_EQ(footer["total_segments"], segments.size());

  // Each id the layout tree lists, with the path of the layout that lists it.
  std::map<uint64_t, std::string> listed;
  for (const auto& [path, entry] : tree_index()) {
    for (uint64_t id : entry.segment_ids) EXPECT_TRUE(listed.emplace(id, path).second) << "listed twice: " << id;
  }
  EXPECT_EQ(listed.size(), segments.size());

  uint64_t total = 0, data_end = doc["postscript"]["dtype"]["offset"];
  std::map<uint64_t, uint64_t> ranges;  // offset -> end
  bool chunk_paths = false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Json& s = segments[i];
    SCOPED_TRACE(s.dump());
    EXPECT_EQ(json_keys(s), (Keys{"index", "offset", "end_offset", "length", "alignment", "path"}));
    EXPECT_EQ(s["index"], i);
    const uint64_t offset = s["offset"], length = s["length"], alignment = s["alignment"];
    EXPECT_EQ(s["end_offset"], offset + length);
    EXPECT_TRUE(std::has_single_bit(alignment));
    EXPECT_EQ(offset % alignment, 0u);
    EXPECT_LE(offset + length, data_end);
    ranges[offset] = offset + length;
    total += length;
    EXPECT_EQ(s["path"], listed[i]);
    chunk_paths |= listed[i].find(".[1]") != std::string::npos;
  }
  EXPECT_EQ(footer["total_data_size"], total);
  EXPECT_TRUE(chunk_paths) << "the input no longer yields a chunked column";
  uint64_t previous_end = 0;
  for (auto [offset, end] : ranges) {
    EXPECT_GE(offset, previous_end) << "segments overlap at " << offset;
    previous_end = end;
  }
}

TEST_F(ConvertedFile, LayoutJsonDescribesTheInput) {
  const Json root = layout_json();
  EXPECT_EQ(json_keys(root), kLayoutKeys);
  EXPECT_EQ(root["encoding"], "tarnel.struct");
  EXPECT_EQ(root["dtype"], "{id=i64?, small=i16?, name=utf8?, flag=bool?, s={a=i32?, b=utf8?}?}");
  EXPECT_EQ(root["row_count"], kRows);
  const Keys names = {"id", "small", "name", "flag", "s"};
  const Keys dtypes = {"i64?", "i16?", "utf8?", "bool?", "{a=i32?, b=utf8?}?"};
  ASSERT_EQ(root["children"].size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(root["children"][i]["name"], names[i]);
    EXPECT_EQ(root["children"][i]["dtype"], dtypes[i]);
    EXPECT_EQ(root["children"][i]["row_count"], kRows);
  }

  // Every child has its name first; chunks are named by their index and
  // share out their parent's rows.
  std::function<void(const Json&)> check = [&](const Json& node) {
    uint64_t chunk_rows = 0;
    size_t chunks = 0;
    for (const Json& child : node["children"]) {
      Keys keys = {"name"};
      keys.insert(keys.end(), kLayoutKeys.begin(), kLayoutKeys.end());
      EXPECT_EQ(json_keys(child), keys) << child["name"];
      if (child["name"].get<std::string>().front() == '[') {
        EXPECT_EQ(child["name"], fmt::format("[{}]", chunks++));
        chunk_rows += child["row_count"].get<uint64_t>();
      }
      check(child);
    }
    if (chunks > 0) {
      EXPECT_EQ(chunk_rows, node["row_count"]) << node["encoding"];
    }
  };
  check(root);

  // --json wins over --verbose.
  EXPECT_EQ(document({"tree", "layout", "--json", "-v", "mixed.tarnel"}), root);
}

TEST_F(ConvertedFile, LayoutTextShowsTheTreeOfItsJson) {
  const Json root = layout_json();
  std::vector<std::string> expected = {""};
  layout_lines_from_json(root, "", false, expected);
  TnRun plain = tn({"tree", "layout", "mixed.tarnel"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  std::string text;
  for (const std::string& line : expected) text += line + "\n";
  EXPECT_EQ(plain.out, text + "\n");
}

TEST_F(ConvertedFile, VerboseLayoutTextAddsRowsAndBufferSizes) {
  const Json root = layout_json();
  std::vector<std::string> expected = {""};
  layout_lines_from_json(root, "", true, expected);
  std::map<uint64_t, uint64_t> lengths;
  const Json inspected = inspect_json();
  for (const Json& s : inspected["footer"]["segments"]) lengths[s["index"].get<uint64_t>()] = s["length"];

  for (const auto& args : {Keys{"tree", "layout", "-v", "mixed.tarnel"}, Keys{"tree", "layout", "--verbose", "mixed.tarnel"}}) {
    TnRun run = tn(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.substr(run.out.size() - 2), "\n\n");
    const std::vector<std::string> lines = lines_of(run.out.substr(0, run.out.size() - 1));
    ASSERT_EQ(lines.size(), expected.size()) << run.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& want = expected[i];
      if (want.size() < 9 || want.substr(want.size() - 9) != "buffers=[") {
        EXPECT_EQ(lines[i], want);
        continue;
      }
      // "aB, bB], total=tB": the total adds up and fits in the segment.
      ASSERT_EQ(lines[i].substr(0, want.size()), want);
      const std::string rest = lines[i].substr(want.size());
      std::smatch match;
      ASSERT_TRUE(std::regex_match(rest, match, std::regex(R"(((?:\d+B, )*\d+B)?\], total=(\d+)B)"))) << lines[i];
      uint64_t sum = 0;
      const std::string list = match[1];
      const std::regex number(R"(\d+)");
      for (std::sregex_iterator it(list.begin(), list.end(), number), end; it != end; ++it) {
        sum += std::stoull(it->str());
      }
      const uint64_t total = std::stoull(match[2]);
      EXPECT_EQ(total, sum) << lines[i];
      const uint64_t id = std::stoull(want.substr(want.rfind("segment ") + 8));
      EXPECT_LE(total, lengths[id]) << lines[i];
    }
  }
}

TEST_F(ConvertedFile, SegmentsListEachColumnByOffset) {
  const Json doc = document({"segments", "mixed.tarnel"});
  ASSERT_EQ(json_keys(doc), Keys{"columns"});
  const std::map<std::string, TreeEntry> tree = tree_index();
  std::map<uint64_t, Json> by_offset;  // the footer's segments
  const Json inspected = inspect_json();
  for (const Json& s : inspected["footer"]["segments"]) by_offset[s["offset"].get<uint64_t>()] = s;

  Keys names;
  size_t listed = 0;
  for (const Json& column : doc["columns"]) {
    ASSERT_EQ(json_keys(column), (Keys{"name", "segments"}));
    const std::string name = column["name"];
    names.push_back(name);
    uint64_t running_end = 0, previous_offset = 0;
    for (const Json& s : column["segments"]) {
      SCOPED_TRACE(name + ": " + s.dump());
      ++listed;
      EXPECT_EQ(json_keys(s), kSegmentKeys);
      const uint64_t offset = s["byte_offset"], length = s["byte_length"];
      EXPECT_GE(offset, previous_offset);
      EXPECT_EQ(s["byte_gap"], running_end != 0 && offset >= running_end ? offset - running_end : 0);
      previous_offset = offset;
      running_end = offset + length;

      // The same segment as the footer lists, found under the column's path.
      ASSERT_EQ(by_offset.count(offset), 1u);
      const Json& spec = by_offset[offset];
      EXPECT_EQ(spec["length"], length);
      EXPECT_EQ(spec["alignment"], s["alignment"]);
      const std::string path = s["name"] == "<unnamed>" ? name : name + "." + s["name"].get<std::string>();
      EXPECT_EQ(spec["path"], path);
      ASSERT_EQ(tree.count(path), 1u);
      EXPECT_EQ(s["row_count"], tree.at(path).row_count);
      // Chunks lie only directly below a column's data, so a chunk's offset in
      // its parent is its offset in the file; other segments start at row 0.
      EXPECT_EQ(s["row_offset"], tree.at(path).chunk_row_offset);
    }
  }
  EXPECT_EQ(names, kColumns);
  // Nothing lies above the first struct level, so every segment is listed.
  EXPECT_EQ(listed, by_offset.size());
}

}  // namespace
}  // namespace tarnel::tui::testing
