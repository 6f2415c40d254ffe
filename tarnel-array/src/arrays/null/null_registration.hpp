#pragma once
// The pieces of `register_null`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_null_cast(const EncodingTables& tables);
void register_null_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
