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
using tarnel::testing::chunked;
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

// A chunk that cannot be decoded: the file is written with a flat chunk,
// whose encoding id is then made the dictionary layout's, which a flat
// layout's node cannot build. Every form of the layout tree fails, and so
// does the segment map; none prints part of the file and succeeds.
TEST_F(HandmadeFooter, UndecodableChildFailsTheLayoutTreeAndTheSegmentMap) {
  write_file(dir_ + "/child.tarnel", struct_of({{"c", chunked(i32(false), {flat(i32(false), 3, 0)})}}),
             {{0, 12, Alignment(4)}});
  std::ifstream in(dir_ + "/child.tarnel", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t id = bytes.find("tarnel.flat");
  ASSERT_NE(id, std::string::npos);
  bytes.replace(id, 11, "tarnel.dict");
  std::ofstream(dir_ + "/child.tarnel", std::ios::binary | std::ios::trunc) << bytes;
  const std::vector<std::vector<std::string>> commands = {{"tree", "layout", "child.tarnel"},
                                                          {"tree", "layout", "-v", "child.tarnel"},
                                                          {"tree", "layout", "--json", "child.tarnel"},
                                                          {"segments", "child.tarnel"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    TnRun run = tn(args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(HandmadeFooter, SegmentIdPastTheFooterIsCorrupt) {
  write_file(dir_ + "/corrupt.tarnel", struct_of({{"b", flat(i32(false), 1, 7)}}), {{0, 4, Alignment(4)}});
  const std::string corrupt = "Other error: Footer is corrupt: a tarnel.flat layout lists SegmentId(7), but the footer has 1 segments";

  // The text report shows what it could read, reports the footer and fails.
  TnRun text = tn({"inspect", "corrupt.tarnel"});
  EXPECT_NE(text.out.find("\n=== Postscript ===\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("=== Footer Segments ==="), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "Error: " + corrupt + "\n");
  EXPECT_EQ(text.status, 1);
  // The document leaves the footer out, and the command fails alike.
  TnRun json = tn({"inspect", "corrupt.tarnel", "--json"});
  EXPECT_EQ(json_keys(Json::parse(json.out)), (Keys{"file_path", "file_size", "eof", "postscript"}));
  EXPECT_EQ(json.err, "Error: " + corrupt + "\n");
  EXPECT_EQ(json.status, 1);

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
