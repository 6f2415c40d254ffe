#pragma once
// The pieces of `register_listview`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_listview_cast(const EncodingTables& tables);
void register_listview_zip(const EncodingTables& tables);
void register_listview_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
