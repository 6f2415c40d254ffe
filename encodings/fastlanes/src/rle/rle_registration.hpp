#pragma once
// The pieces of `register_rle`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}

namespace tarnel::fastlanes {

void register_rle_slice(const EncodingTables& tables);
void register_rle_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::fastlanes
