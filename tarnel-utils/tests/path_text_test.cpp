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

}  // namespace
}  // namespace tarnel
