#pragma once
// The row-fetch hook of the zstd encoding (zstd_row_fetch.cpp).

namespace tarnel {
class EncodingTables;
}

namespace tarnel::zstd {

void register_zstd_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::zstd
