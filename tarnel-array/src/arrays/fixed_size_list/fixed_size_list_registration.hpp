#pragma once
// The pieces of `register_fixed_size_list`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_fixed_size_list_take(const EncodingTables& tables);
void register_fixed_size_list_cast(const EncodingTables& tables);
void register_fixed_size_list_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
