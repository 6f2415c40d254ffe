#pragma once
// The pieces of `register_bytebool`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::bytebool {

void register_bytebool_boolean(const EncodingTables& tables);
void register_bytebool_cast(const EncodingTables& tables);
void register_bytebool_take(const EncodingTables& tables);
void register_bytebool_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::bytebool
