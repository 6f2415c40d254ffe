#pragma once
// The pieces of `register_runend`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::runend {

void register_runend_compare(const EncodingTables& tables);
void register_runend_filter(const EncodingTables& tables);
void register_runend_take(const EncodingTables& tables);
void register_runend_aggregates(const EncodingTables& tables);
void register_runend_slice(const EncodingTables& tables);
void register_runend_arrow_export(const EncodingTables& tables);
void register_runend_cast(const EncodingTables& tables);
void register_runend_fill_null(const EncodingTables& tables);
void register_runend_row_fetch(const EncodingTables& tables);
// After the compare kernel: comparisons keep their per-row answer.
void register_runend_push_down(const EncodingTables& tables);

}  // namespace tarnel::runend
