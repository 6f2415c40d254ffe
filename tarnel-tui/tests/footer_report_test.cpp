// The footer section of `tn inspect`: breadth-first paths, segments no layout
// lists, ids past the footer's list, the column widths of the text and the
// JSON object, byte for byte.
#include <gtest/gtest.h>

#include "inspect/footer_summary.hpp"
#include "tarnel/testing/layouts.hpp"

namespace tarnel::tui::inspect {
namespace {

using tarnel::testing::chunked;
using tarnel::testing::flat;
using tarnel::testing::i32;
using tarnel::testing::struct_of;

// One footer segment in plain numbers, so that the cases below can write it as {offset, length,
// alignment}; specs() wraps the alignment in its own type.
struct Range {
  uint64_t offset;
  uint32_t length;
  uint64_t alignment;
};

std::vector<SegmentSpec> specs(const std::vector<Range>& ranges) {
  std::vector<SegmentSpec> out;
  for (auto [offset, length, alignment] : ranges) out.push_back({offset, length, Alignment(alignment)});
  return out;
}

// Element i is the path of segment i, in footer order. An empty optional is a segment that no
// layout lists, which is different from the empty string, the path of the root itself.
std::vector<std::optional<std::string>> paths_of(const FooterSummary& summary) {
  std::vector<std::optional<std::string>> out;
  for (const SegmentSummary& s : summary.segments) out.push_back(s.path);
  return out;
}

// The section opens with a blank line, which is part of its text and so of the exact comparisons
// below.
const std::string kHead = "\n=== Footer Segments ===\n";

struct PathCase {
  const char* name;
  LayoutRef root;
  size_t segment_count;
  std::vector<std::optional<std::string>> paths;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails;
// without it the parameter would be shown as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class FooterPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(FooterPaths, EachSegmentGetsThePathOfTheLayoutListingIt) {
  const PathCase& c = GetParam();
  std::vector<Range> ranges;
  // Equal segments laid end to end: three of them start at 0, 16 and 32. These cases check only
  // paths, so the ranges just need to be as many as the case says.
  for (size_t i = 0; i < c.segment_count; ++i) ranges.push_back({i * 16, 16, 8});
  auto summary = summarize_footer(c.root, specs(ranges));
  // A failed result has no value to dereference, so the test must stop here and not merely record
  // the failure.
  ASSERT_TRUE(summary.ok()) << summary.error().to_string();
  EXPECT_EQ(paths_of(*summary), c.paths);
}

// Written out in the expected lists, so that {missing, "", missing} reads as segment 1 belonging
// to the root and segments 0 and 2 to no layout.
const auto missing = std::nullopt;

// The last argument of flat() is the segment id the layout lists, and the expected paths are
// indexed by that id, not by the order of the fields. In FieldsAndChunksJoinWithDots the first
// chunk of a lists segment 2 and the second lists segment 0, so index 0 holds "a.[1]" and index 2
// holds "a.[0]". Where two layouts list one segment, the one visited last gives the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, FooterPaths,
    ::testing::Values(
        PathCase{"RootListsItsOwnSegmentWithTheEmptyPath", flat(i32(false), 3, 0), 1, {""}},
        PathCase{"UnlistedSegmentsAreMissing", flat(i32(false), 3, 1), 3, {missing, "", missing}},
        PathCase{"FieldsAndChunksJoinWithDots",
                 struct_of({{"a", chunked(i32(false), {flat(i32(false), 2, 2), flat(i32(false), 2, 0)})},
                            {"b", flat(i32(false), 4, 1)}}),
                 3, {"a.[1]", "b", "a.[0]"}},
        PathCase{"NestedStructs",
                 struct_of({{"s", struct_of({{"x", flat(i32(false), 1, 1)}, {"y", flat(i32(false), 1, 0)}})}}), 2,
                 {"s.y", "s.x"}},
        // Both fields lie at one depth: the later field is visited last.
        PathCase{"ListedTwiceAtOneDepthKeepsTheLaterField",
                 struct_of({{"a", flat(i32(false), 1, 0)}, {"b", flat(i32(false), 1, 0)}}), 1, {"b"}},
        // Breadth first: the chunk below a is deeper than b, so it is visited
        // after b although a comes first.
        PathCase{"ListedTwiceKeepsTheDeeperLayout",
                 struct_of({{"a", chunked(i32(false), {flat(i32(false), 1, 0)})}, {"b", flat(i32(false), 1, 0)}}), 1,
                 {"a.[0]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An id is valid only when it is less than the number of segments. With one segment, 7 and 1 are
// both rejected, and the message names the layout's encoding, the id and the count.
TEST(FooterSummary, SegmentIdPastTheFooterIsCorrupt) {
  LayoutRef root = struct_of({{"a", flat(i32(false), 1, 0)}, {"b", flat(i32(false), 1, 7)}});
  auto summary = summarize_footer(root, specs({{0, 4, 1}}));
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().to_string(),
            "Other error: Footer is corrupt: a tarnel.flat layout lists SegmentId(7), but the footer has 1 segments");
  // The first id past the end is corrupt too, not the last entry plus one.
  EXPECT_FALSE(summarize_footer(flat(i32(false), 1, 1), specs({{0, 4, 1}})).ok());
  // With no segments at all, even id 0 is past the end.
  EXPECT_FALSE(summarize_footer(flat(i32(false), 1, 0), {}).ok());
}

// Both lengths are the largest 32-bit value, so each sum here overflows if it is computed in 32
// bits: the first end, 8 + 4294967295, would wrap to 7 instead of giving 4294967303.
TEST(FooterSummary, OffsetsEndsAndTotalsInSixtyFourBits) {
  auto summary = summarize_footer(struct_of({{"a", flat(i32(false), 1, 0)}, {"b", flat(i32(false), 1, 1)}}),
                                  specs({{8, 0xFFFFFFFFu, 8}, {0x100000000ull, 0xFFFFFFFFu, 64}}));
  ASSERT_TRUE(summary.ok()) << summary.error().to_string();
  EXPECT_EQ(summary->total_segments, 2u);
  // 8589934590, the sum of the two lengths. It needs 33 bits although each length fits in 32.
  EXPECT_EQ(summary->total_data_size, 2 * uint64_t{0xFFFFFFFFu});
  ASSERT_EQ(summary->segments.size(), 2u);
  EXPECT_EQ(summary->segments[0].index, 0u);
  EXPECT_EQ(summary->segments[0].end_offset, 8 + uint64_t{0xFFFFFFFFu});
  EXPECT_EQ(summary->segments[1].index, 1u);
  EXPECT_EQ(summary->segments[1].offset, 0x100000000ull);
  EXPECT_EQ(summary->segments[1].end_offset, 0x100000000ull + 0xFFFFFFFFu);
  EXPECT_EQ(summary->segments[1].alignment, 64u);
}

// Without segments the column titles are left out too, and a placeholder line stands in for the
// table. The JSON keeps its "segments" key with an empty array, so a consumer finds the same keys
// either way.
TEST(FooterText, NoSegments) {
  EXPECT_EQ(footer_section_text(FooterSummary{}),
            kHead + "Total segments: 0\nTotal data size: 0 bytes\n\nSegment details:\n\n<no segments>\n");
  EXPECT_EQ(footer_json(FooterSummary{}).dump(2), R"({
  "total_segments": 0,
  "total_data_size": 0,
  "segments": []
})");
}

struct TextCase {
  const char* name;
  LayoutRef root;
  std::vector<Range> ranges;
  std::string text;  // after the section's totals
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The parameterized tests are registered under "Cases/FooterText", so the plain FooterText tests
// in this file do not clash with this fixture.
class FooterText : public ::testing::TestWithParam<TextCase> {};

// Cuts the text just after the details heading and compares the rest exactly, so that a case
// states only its table. The totals before it have their own test.
TEST_P(FooterText, ColumnsAreAsWideAsTheirWidestValue) {
  const TextCase& c = GetParam();
  auto summary = summarize_footer(c.root, specs(c.ranges));
  ASSERT_TRUE(summary.ok()) << summary.error().to_string();
  const std::string text = footer_section_text(*summary);
  const std::string details = "\nSegment details:\n\n";
  const size_t at = text.find(details);
  // If the heading were missing, the position would be npos and the sum below would wrap around,
  // so the test stops with the whole text as its message.
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.substr(at + details.size()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FooterText,
    ::testing::Values(
        // Lengths and alignments narrower than their titles; the end column is
        // as wide as the last offset plus the largest length (970 + 900).
        TextCase{"MinimumWidths",
                 struct_of({{"a", chunked(i32(false), {flat(i32(false), 2, 0), flat(i32(false), 2, 1)})},
                            {"b", flat(i32(false), 4, 2)}}),
                 {{0, 900, 8}, {900, 50, 8}, {960, 7, 1}, {970, 3, 64}},
                 "#  Start..End   Length  Align  Path\n"
                 "0    0..900      900      8  a.[0]\n"
                 "1  900..950       50      8  a.[1]\n"
                 "2  960..967        7      1  b\n"
                 "3  970..973        3     64  <missing>\n"},
        // Ten segments make the index two digits wide; a seven-digit length
        // and alignment widen their columns; the root's own segment has the
        // empty path after the two blanks.
        TextCase{"WideValues", flat(i32(false), 5, 9),
                 {{0, 10, 1}, {10, 10, 1}, {20, 10, 1}, {30, 10, 1}, {40, 10, 1},
                  {50, 10, 1}, {60, 10, 1}, {70, 10, 1}, {80, 10, 1}, {90, 1234567, 1 << 20}},
                 " #  Start..End       Length    Align  Path\n"
                 " 0   0..10            10        1  <missing>\n"
                 " 1  10..20            10        1  <missing>\n"
                 " 2  20..30            10        1  <missing>\n"
                 " 3  30..40            10        1  <missing>\n"
                 " 4  40..50            10        1  <missing>\n"
                 " 5  50..60            10        1  <missing>\n"
                 " 6  60..70            10        1  <missing>\n"
                 " 7  70..80            10        1  <missing>\n"
                 " 8  80..90            10        1  <missing>\n"
                 " 9  90..1234657  1234567  1048576  \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The total adds up lengths only: 4294967295 + 3 = 4294967298. The 8 bytes before the first
// segment do not count, and the sum no longer fits in 32 bits.
TEST(FooterText, Totals) {
  auto summary = summarize_footer(flat(i32(false), 1, 0), specs({{8, 0xFFFFFFFFu, 8}, {0x100000007ull, 3, 8}}));
  ASSERT_TRUE(summary.ok());
  const std::string text = footer_section_text(*summary);
  // Keeps what comes before the details heading, up to and including the line break that ends the
  // totals.
  EXPECT_EQ(text.substr(0, text.find("\nSegment details:")),
            kHead + "Total segments: 2\nTotal data size: 4294967298 bytes\n");
}

// Comparing the dumped text, not a parsed document, is what pins the order of the keys. The
// lengths 4 and 6 total 10, and the gap from byte 4 to byte 8 is not counted. No layout lists
// segment 0, so its path is null.
TEST(FooterJson, KeysInOrderAndPathsAsStringsOrNull) {
  auto summary = summarize_footer(struct_of({{"a", flat(i32(false), 2, 1)}}), specs({{0, 4, 1}, {8, 6, 16}}));
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(footer_json(*summary).dump(2), R"({
  "total_segments": 2,
  "total_data_size": 10,
  "segments": [
    {
      "index": 0,
      "offset": 0,
      "end_offset": 4,
      "length": 4,
      "alignment": 1,
      "path": null
    },
    {
      "index": 1,
      "offset": 8,
      "end_offset": 14,
      "length": 6,
      "alignment": 16,
      "path": "a"
    }
  ]
})");
  // The root's own segment has a path, the empty one, and it must come out as a string: null is
  // kept for segments that no layout lists.
  auto root_only = summarize_footer(flat(i32(false), 2, 0), specs({{0, 4, 1}}));
  ASSERT_TRUE(root_only.ok());
  EXPECT_EQ(footer_json(*root_only)["segments"][0]["path"], "");
}

}  // namespace
}  // namespace tarnel::tui::inspect
