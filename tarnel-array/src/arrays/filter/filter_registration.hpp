#pragma once
// The pieces of `register_filter`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_filter_take(const EncodingTables& tables);

}  // namespace tarnel
