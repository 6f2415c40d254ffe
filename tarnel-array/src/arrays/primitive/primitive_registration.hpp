#pragma once
// The pieces of `register_primitive`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_primitive_take(const EncodingTables& tables);
void register_primitive_cast(const EncodingTables& tables);
void register_primitive_between(const EncodingTables& tables);
void register_primitive_fill_null(const EncodingTables& tables);
void register_primitive_zip(const EncodingTables& tables);
void register_primitive_aggregate(const EncodingTables& tables);
void register_primitive_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
