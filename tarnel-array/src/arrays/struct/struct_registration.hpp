#pragma once
// The pieces of `register_struct`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_struct_cast(const EncodingTables& tables);
void register_struct_zip(const EncodingTables& tables);
void register_struct_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
