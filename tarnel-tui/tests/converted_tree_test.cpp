// `tn tree layout` on a converted file: the JSON form describes the input,
// and the text, plain and verbose, shows the same tree.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "converted_file.hpp"
#include "json_keys.hpp"

namespace tarnel::tui::testing {
namespace {

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// The order counts: json_keys is compared with this list as a whole vector. The root has exactly
// these keys, while a child has "name" in front of them.
const Keys kLayoutKeys = {"encoding", "dtype", "row_count", "metadata_bytes", "segment_ids", "children"};

// One line per layout as the tree display writes it, depth first, from the
// JSON form of the same tree. Verbose lines of flat layouts stop before their
// buffer sizes, which only the segments know.
void layout_lines_from_json(const Json& node, const std::string& prefix, bool verbose, std::vector<std::string>& out) {
  std::string line = fmt::format("{}, dtype: {}", node["encoding"].get<std::string>(), node["dtype"].get<std::string>());
  if (!node["children"].empty()) line += fmt::format(", children: {}", node["children"].size());
  if (verbose) {
    // A node without metadata gets no metadata part at all, rather than one saying 0 bytes.
    if (node["metadata_bytes"] != 0) line += fmt::format(", metadata: {} bytes", node["metadata_bytes"].get<uint64_t>());
    line += fmt::format(", rows: {}", node["row_count"].get<uint64_t>());
  }
  if (node["encoding"] == "tarnel.flat") {
    // The verbose line ends at the open bracket, and the verbose test takes that ending as the
    // sign that buffer sizes follow.
    line += verbose ? fmt::format(", segment {}, buffers=[", node["segment_ids"][0].get<uint64_t>())
                    : fmt::format(", segment: {}", node["segment_ids"][0].get<uint64_t>());
  } else if (verbose && !node["segment_ids"].empty()) {
    line += fmt::format(", segments: [{}]", fmt::join(node["segment_ids"].get<std::vector<uint64_t>>(), ", "));
  }
  // The caller has already pushed the prefix and name of this node as the last element, so out
  // must never be empty here.
  out.back() += line;
  const Json& children = node["children"];
  for (size_t i = 0; i < children.size(); ++i) {
    const bool last = i + 1 == children.size();
    out.push_back(prefix + (last ? "└── " : "├── ") + children[i]["name"].get<std::string>() + ": ");
    // Both continuations are four columns wide, like the branch marks. Below "├── id: " the bar
    // goes on to reach the next sibling; below the last child, "└── s: ", there are only spaces.
    layout_lines_from_json(children[i], prefix + (last ? "    " : "│   "), verbose, out);
  }
}

// A final newline starts no further line: "a\n" gives one line, "a\n\n" gives "a" and an empty
// one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ConvertedFile, LayoutJsonDescribesTheInput) {
  const Json root = layout_json();
  EXPECT_EQ(json_keys(root), kLayoutKeys);
  EXPECT_EQ(root["encoding"], "tarnel.struct");
  EXPECT_EQ(root["dtype"], "{id=i64?, small=i16?, name=utf8?, flag=bool?, s={a=i32?, b=utf8?}?}");
  EXPECT_EQ(root["row_count"], kConvertedRows);
  const Keys names = {"id", "small", "name", "flag", "s"};
  const Keys dtypes = {"i64?", "i16?", "utf8?", "bool?", "{a=i32?, b=utf8?}?"};
  // Fatal on a mismatch, since the loop indexes the children by position.
  ASSERT_EQ(root["children"].size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(root["children"][i]["name"], names[i]);
    EXPECT_EQ(root["children"][i]["dtype"], dtypes[i]);
    EXPECT_EQ(root["children"][i]["row_count"], kConvertedRows);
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
      // Only bracketed names advance the counter, so a child with another name may stand between
      // chunks without upsetting their numbering.
      if (child["name"].get<std::string>().front() == '[') {
        EXPECT_EQ(child["name"], fmt::format("[{}]", chunks++));
        chunk_rows += child["row_count"].get<uint64_t>();
      }
      check(child);
    }
    // Nodes without chunks are left out because their children need not share out rows: each of
    // the root's five fields has the full row count.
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
  // The root has no name or prefix, so its line starts as an empty string for the helper to append
  // to.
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
  // Kept in a variable so that the segments outlive the loop header that refers into them.
  const Json inspected = inspect_json();
  for (const Json& s : inspected["footer"]["segments"]) lengths[s["index"].get<uint64_t>()] = s["length"];

  for (const auto& args : {Keys{"tree", "layout", "-v", "mixed.tarnel"}, Keys{"tree", "layout", "--verbose", "mixed.tarnel"}}) {
    TnRun run = tn(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.substr(run.out.size() - 2), "\n\n");
    // Drops one of the two closing newlines; with both, lines_of would return an extra empty line
    // and the counts would differ.
    const std::vector<std::string> lines = lines_of(run.out.substr(0, run.out.size() - 1));
    ASSERT_EQ(lines.size(), expected.size()) << run.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& want = expected[i];
      // 9 is the length of "buffers=[". The size is tested first because the unsigned subtraction
      // would wrap on a shorter line.
      if (want.size() < 9 || want.substr(want.size() - 9) != "buffers=[") {
        EXPECT_EQ(lines[i], want);
        continue;
      }
      // "aB, bB], total=tB": the total adds up and fits in the segment.
      ASSERT_EQ(lines[i].substr(0, want.size()), want);
      const std::string rest = lines[i].substr(want.size());
      std::smatch match;
      // The list may be missing: "], total=0B" matches with an empty first group and a sum of 0.
      // "16B, 400B], total=416B" gives the list "16B, 400B", which sums to 416.
      ASSERT_TRUE(std::regex_match(rest, match, std::regex(R"(((?:\d+B, )*\d+B)?\], total=(\d+)B)"))) << lines[i];
      uint64_t sum = 0;
      // A named copy, as the regex iterator keeps pointing into the string it walks.
      const std::string list = match[1];
      const std::regex number(R"(\d+)");
      for (std::sregex_iterator it(list.begin(), list.end(), number), end; it != end; ++it) {
        sum += std::stoull(it->str());
      }
      const uint64_t total = std::stoull(match[2]);
      EXPECT_EQ(total, sum) << lines[i];
      // Searched from the end, since a field name earlier in the line could also contain "segment
      // ". From "segment 12, buffers=[" stoull reads 12 and stops at the comma.
      const uint64_t id = std::stoull(want.substr(want.rfind("segment ") + 8));
      // An upper bound only: a segment may be longer than its buffers together. An id missing from
      // the footer reads as length 0, so any nonzero total fails.
      EXPECT_LE(total, lengths[id]) << lines[i];
    }
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
