// `tn segments` on a converted file: every column in order, its segments by
// offset with their gaps, each the footer's segment under the column's path.
#include <gtest/gtest.h>

#include "converted_file.hpp"
#include "json_keys.hpp"

namespace tarnel::tui::testing {
namespace {

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

const Keys kColumns = {"id", "small", "name", "flag", "s", "s.a", "s.b"};
const Keys kSegmentKeys = {"name", "row_offset", "row_count", "byte_offset", "byte_length", "alignment", "byte_gap"};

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
