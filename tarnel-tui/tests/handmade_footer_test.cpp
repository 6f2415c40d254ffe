// The commands that read a footer, on files whose footer is written by hand:
// segments no layout lists, segments of the root itself, and a layout that
// lists a segment past the footer's list, which is reported as corrupt and
// never indexed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "json_keys.hpp"
#include "run_tn.hpp"
#include "tarnel/file/footer/serializer.hpp"
#include "tarnel/testing/layouts.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;
using tarnel::testing::flat;
using tarnel::testing::i32;
using tarnel::testing::struct_of;

constexpr size_t kDataBytes = 64;

// `kDataBytes` zero bytes for the segments to point into, then the end of a
// file that holds `root` and `specs`.
void write_file(const std::string& path, LayoutRef root, std::vector<SegmentSpec> specs) {
  FileLayout layout;
  layout.root = std::move(root);
  layout.segment_specs = std::make_shared<const std::vector<SegmentSpec>>(std::move(specs));
  auto end = FooterSerializer(layout, kDataBytes, false).serialize();
  ASSERT_TRUE(end.ok()) << end.error().to_string();
  std::vector<uint8_t> bytes(kDataBytes, 0);
  for (const ByteBuffer& b : *end) bytes.insert(bytes.end(), b.begin(), b.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class HandmadeFooter : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_dir("handmade"); }
  void TearDown() override { fs::remove_all(dir_); }
  TnRun tn(const std::vector<std::string>& args) { return run_tn(args, dir_); }
  Json document(const std::vector<std::string>& args) {
    TnRun run = tn(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return Json::parse(run.out);
  }
  // The text report from the footer section on.
  std::string footer_section(const std::string& file) {
    TnRun run = tn({"inspect", file, "footer"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const size_t at = run.out.find("\n=== Footer Segments ===\n");
    return at == std::string::npos ? run.out : run.out.substr(at);
  }
  std::string dir_;
};

TEST_F(HandmadeFooter, RootSegmentHasTheEmptyPathAndAnUnlistedOneIsMissing) {
  write_file(dir_ + "/root.tarnel", flat(i32(false), 3, 0), {{0, 12, Alignment(4)}, {16, 8, Alignment(8)}});
  EXPECT_EQ(footer_section("root.tarnel"),
            "\n=== Footer Segments ===\nTotal segments: 2\nTotal data size: 20 bytes\n\nSegment details:\n\n"
            "#  Start..End  Length  Align  Path\n"
            "0   0..12      12      4  \n"
            "1  16..24       8      8  <missing>\n");
  const Json footer = document({"inspect", "root.tarnel", "--json"})["footer"];
  EXPECT_EQ(footer["segments"][0]["path"], "");
  EXPECT_TRUE(footer["segments"][1]["path"].is_null());

  // A root that is no struct has no columns: its segment is filed under no column.
  TnRun segments = tn({"segments", "root.tarnel"});
  EXPECT_EQ(segments.out, "{\n  \"columns\": []\n}\n");
  EXPECT_EQ(segments.status, 0) << segments.err;
  Json tree = document({"tree", "layout", "--json", "root.tarnel"});
  EXPECT_EQ(tree["segment_ids"], Json::parse("[0]"));
  EXPECT_EQ(tree["children"], Json::array());
}

TEST_F(HandmadeFooter, SegmentIdPastTheFooterIsCorrupt) {
  write_file(dir_ + "/corrupt.tarnel", struct_of({{"b", flat(i32(false), 1, 7)}}), {{0, 4, Alignment(4)}});
  const std::string corrupt = "Other error: Footer is corrupt: a tarnel.flat layout lists SegmentId(7), but the footer has 1 segments";

  // The text report shows what it could read, reports the footer and succeeds.
  TnRun text = tn({"inspect", "corrupt.tarnel"});
  EXPECT_NE(text.out.find("\n=== Postscript ===\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("=== Footer Segments ==="), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "\nError reading footer segments: " + corrupt + "\n");
  EXPECT_EQ(text.status, 0);
  // The document leaves the footer out.
  EXPECT_EQ(json_keys(document({"inspect", "corrupt.tarnel", "--json"})),
            (Keys{"file_path", "file_size", "eof", "postscript"}));

  TnRun segments = tn({"segments", "corrupt.tarnel"});
  EXPECT_EQ(segments.out, "");
  EXPECT_EQ(segments.err, "Error: " + corrupt + "\n");
  EXPECT_EQ(segments.status, 1);

  // The layout tree lists ids without looking them up; reading the segment
  // fails without a look past the list.
  EXPECT_EQ(document({"tree", "layout", "--json", "corrupt.tarnel"})["children"][0]["segment_ids"], Json::parse("[7]"));
  for (const char* mode : {"-v", "array"}) {
    TnRun run = tn(mode[0] == '-' ? std::vector<std::string>{"tree", "layout", mode, "corrupt.tarnel"}
                                  : std::vector<std::string>{"tree", mode, "corrupt.tarnel"});
    EXPECT_EQ(run.out, "") << mode;
    EXPECT_EQ(run.err, "Error: Missing segment: SegmentId(7)\n") << mode;
    EXPECT_EQ(run.status, 1) << mode;
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
