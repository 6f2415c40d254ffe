#include "tarnel/utils/path_text.hpp"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

TEST(PathToUtf8, AcceptsUtf8AndReportsOtherBytes) {
  EXPECT_EQ(*path_to_utf8("/data/caf\xc3\xa9.parquet"), "/data/caf\xc3\xa9.parquet");
  auto bad = path_to_utf8(std::filesystem::path(std::string("/data/caf\xe9.parquet")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "Invalid argument error: file path is not valid UTF-8: \"/data/caf\\xe9.parquet\"");
}

// Each byte that starts no valid sequence becomes one U+FFFD; the rest stay.
TEST(PathToUtf8, LossyTextKeepsEveryValidByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"/data/caf\xc3\xa9\n.parquet", "/data/caf\xc3\xa9\n.parquet"},
      {"bad\xff/x", "bad\uFFFD/x"},
      {"\xe2\x82" "a\xf0\x9f\x98", "\uFFFD\uFFFDa\uFFFD\uFFFD\uFFFD"},
      {"\xef\xbf\xbd\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // U+FFFD kept; a surrogate is no text
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(path_to_utf8_lossy(path), text) << path;
}

}  // namespace
}  // namespace tarnel
