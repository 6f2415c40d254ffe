#pragma once
// The pieces of `register_chunked`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_chunked_select(const EncodingTables& tables);
void register_chunked_aggregate(const EncodingTables& tables);
void register_chunked_functions(const EncodingTables& tables);
void register_chunked_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
