#pragma once
// The pieces of `register_masked`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_masked_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
