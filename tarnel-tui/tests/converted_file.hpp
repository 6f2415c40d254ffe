#pragma once
// One file converted from Parquet once per test suite, with chunked,
// dictionary, nested struct and nullable columns, for the tests that run the
// reading commands on it and check what they say against each other.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run_tn.hpp"

namespace tarnel::tui::testing {

inline constexpr uint64_t kConvertedRows = 300000;

// What the layout tree says of one layout, by its dotted path from the root.
struct TreeEntry {
  uint64_t row_count = 0;
  uint64_t chunk_row_offset = 0;  // within the parent, for a chunk
  std::vector<uint64_t> segment_ids;
};

class ConvertedFile : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // Runs tn in the file's directory; the file is "mixed.tarnel".
  static TnRun tn(const std::vector<std::string>& args);
  // A document printed alone, in the writer's pretty form, by a command that succeeded.
  static Json document(const std::vector<std::string>& args);

  static uint64_t file_size();
  static uint16_t postscript_size();  // as the trailer says
  static Json inspect_json();
  static Json layout_json();
  static std::map<std::string, TreeEntry> tree_index();

 private:
  static inline std::string dir_;
};

}  // namespace tarnel::tui::testing
