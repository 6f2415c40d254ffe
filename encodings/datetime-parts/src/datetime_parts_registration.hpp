#pragma once
// The pieces of `register_datetime_parts`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::datetime_parts {

void register_datetime_parts_take(const EncodingTables& tables);
void register_datetime_parts_compare(const EncodingTables& tables);
void register_datetime_parts_aggregates(const EncodingTables& tables);
void register_datetime_parts_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::datetime_parts
