#pragma once
// The pieces of `register_bool`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_bool_take(const EncodingTables& tables);
void register_bool_cast(const EncodingTables& tables);
void register_bool_boolean(const EncodingTables& tables);
void register_bool_fill_null(const EncodingTables& tables);
void register_bool_zip(const EncodingTables& tables);

}  // namespace tarnel
