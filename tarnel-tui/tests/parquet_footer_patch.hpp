#pragma once
// Damage made to order in a Parquet file that DuckDB wrote.

#include <cstdint>
#include <string>

namespace tarnel::tui::testing {

// Rewrites the row count of the file's footer (the file metadata's
// `num_rows`), leaving the row groups' own counts as they are. Throws when
// the file's footer is not one it can read.
void set_footer_row_count(const std::string& path, int64_t rows);

}  // namespace tarnel::tui::testing
