// A buffer's alignment in an array message is 1 << (exponent modulo 64):
// a file whose descriptor says 67 reads as it does with 3, and what remains
// above 16 after the reduction is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/flatbuffers/array.hpp"
#include "tarnel/testing/temp_dir.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void overwrite_byte(const std::string& path, uint64_t offset, uint8_t byte) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(byte));
  ASSERT_TRUE(file.good()) << path;
}

// The file offset of the `alignment_exponent` byte of the first buffer
// descriptor that says `exponent`, in any segment `tn segments` lists. Each
// segment is one array message: its flatbuffer sits before its last 4 bytes,
// which hold the flatbuffer's length.
std::optional<uint64_t> descriptor_exponent_offset(const std::string& dir, const std::string& file, uint8_t exponent) {
  const TnRun segments = run_tn({"segments", file}, dir);
  EXPECT_EQ(segments.status, 0) << segments.err;
  const std::string bytes = tarnel::test::read_all(dir + "/" + file);
  const Json listed = Json::parse(segments.out);
  for (const Json& column : listed["columns"]) {
    for (const Json& segment : column["segments"]) {
      const uint64_t end = segment["byte_offset"].get<uint64_t>() + segment["byte_length"].get<uint64_t>();
      uint32_t fb_len = 0;
      std::memcpy(&fb_len, bytes.data() + end - 4, 4);
      const uint64_t fb_start = end - 4 - fb_len;
      // Flatbuffer accessors want an 8-aligned start.
      std::vector<uint64_t> aligned((fb_len + 7) / 8);
      std::memcpy(aligned.data(), bytes.data() + fb_start, fb_len);
      const auto* base = reinterpret_cast<const uint8_t*>(aligned.data());
      TarnelResult<const fb::array::Array*> array = fb::root_as_array({base, fb_len});
      EXPECT_TRUE(array.ok()) << array.error().to_string();
      if (!array.ok() || (*array)->buffers() == nullptr) continue;
      for (const fb::array::BufferDescriptor* descriptor : *(*array)->buffers()) {
        if (descriptor->alignment_exponent() != exponent) continue;
        const auto* field = reinterpret_cast<const uint8_t*>(descriptor) + 2;  // after the u16 padding
        return fb_start + static_cast<uint64_t>(field - base);
      }
    }
  }
  return std::nullopt;
}

TEST(BufferAlignmentExponent, IsTakenModulo64AndThenBounded) {
  const std::string dir = make_scratch_dir("alignment");
  convert_in(dir, "rows", "SELECT i::VARCHAR AS c, i * 7919 AS n FROM range(50) t(i)");
  const std::vector<std::string> tree = {"tree", "array", "rows.tarnel"};
  const std::vector<std::string> query = {"query", "rows.tarnel", "-s", "SELECT * FROM data"};
  const TnRun tree_before = run_tn(tree, dir);
  const TnRun query_before = run_tn(query, dir);
  ASSERT_EQ(tree_before.status, 0) << tree_before.err;
  ASSERT_EQ(query_before.status, 0) << query_before.err;
  EXPECT_NE(tree_before.out.find("(align=8)"), std::string::npos) << tree_before.out;

  const std::optional<uint64_t> at = descriptor_exponent_offset(dir, "rows.tarnel", 3);
  ASSERT_TRUE(at) << "no buffer of alignment 8";
  const struct {
    uint8_t stored;
    std::string error;  // empty: reads as before
  } cases[] = {
      {67, ""},
      {81, "Alignment exponent 17 exceeds the largest supported exponent 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.stored));
    overwrite_byte(dir + "/rows.tarnel", *at, c.stored);
    const TnRun tree_after = run_tn(tree, dir);
    const TnRun query_after = run_tn(query, dir);
    if (c.error.empty()) {
      EXPECT_EQ(tree_after.status, 0) << tree_after.err;
      EXPECT_EQ(tree_after.out, tree_before.out);
      EXPECT_EQ(query_after.status, 0) << query_after.err;
      EXPECT_EQ(query_after.out, query_before.out);
    } else {
      for (const TnRun& run : {tree_after, query_after}) {
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
      }
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
