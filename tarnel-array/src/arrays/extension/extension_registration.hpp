#pragma once
// The pieces of `register_extension`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_extension_take(const EncodingTables& tables);
void register_extension_cast(const EncodingTables& tables);
void register_extension_compare(const EncodingTables& tables);
void register_extension_row_fetch(const EncodingTables& tables);
void register_extension_zip(const EncodingTables& tables);

}  // namespace tarnel
