#pragma once
// The pieces of `register_decimal_byte_parts`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::decimal_byte_parts {

void register_decimal_byte_parts_compare(const EncodingTables& tables);
void register_decimal_byte_parts_take(const EncodingTables& tables);
void register_decimal_byte_parts_aggregates(const EncodingTables& tables);
void register_decimal_byte_parts_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::decimal_byte_parts
