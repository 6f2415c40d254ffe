#pragma once
// The pieces of `register_decimal`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_decimal_take(const EncodingTables& tables);
void register_decimal_cast(const EncodingTables& tables);
void register_decimal_between(const EncodingTables& tables);
void register_decimal_fill_null(const EncodingTables& tables);
void register_decimal_row_fetch(const EncodingTables& tables);
void register_decimal_zip(const EncodingTables& tables);

}  // namespace tarnel
