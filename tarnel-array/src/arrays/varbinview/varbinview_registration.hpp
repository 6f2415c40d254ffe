#pragma once
// The pieces of `register_varbinview`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_varbinview_rules(const EncodingTables& tables);
void register_varbinview_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
