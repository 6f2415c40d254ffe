#pragma once
// The pieces of `register_varbin`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_varbin_rules(const EncodingTables& tables);
void register_varbin_compare(const EncodingTables& tables);
void register_varbin_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
