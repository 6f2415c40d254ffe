#pragma once
// The pieces of `register_fsst`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::fsst {

void register_fsst_cast(const EncodingTables& tables);
void register_fsst_compare(const EncodingTables& tables);
void register_fsst_filter(const EncodingTables& tables);
void register_fsst_take(const EncodingTables& tables);
void register_fsst_like(const EncodingTables& tables);
void register_fsst_byte_length(const EncodingTables& tables);
void register_fsst_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::fsst
