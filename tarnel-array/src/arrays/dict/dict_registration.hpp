#pragma once
// The pieces of `register_dict`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_dict_take(const EncodingTables& tables);
void register_dict_compare(const EncodingTables& tables);
void register_dict_fill_null(const EncodingTables& tables);
void register_dict_aggregate(const EncodingTables& tables);
void register_dict_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
