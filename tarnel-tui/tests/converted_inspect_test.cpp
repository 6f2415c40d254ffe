// `tn inspect` on a converted file: the sections of each target, as text and
// as JSON, exactly where the report fixes them; offsets by the invariants they
// keep and the footer's paths against the layout tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "converted_file.hpp"
#include "json_keys.hpp"

namespace tarnel::tui::testing {
namespace {

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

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

}  // namespace
}  // namespace tarnel::tui::testing
