#pragma once
// The pieces of `register_sequence`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::sequence {

void register_sequence_compare(const EncodingTables& tables);
void register_sequence_filter(const EncodingTables& tables);
void register_sequence_take(const EncodingTables& tables);
void register_sequence_aggregates(const EncodingTables& tables);
void register_sequence_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::sequence
