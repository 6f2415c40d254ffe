#pragma once
// The pieces of `register_patched`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_patched_take(const EncodingTables& tables);
void register_patched_compare(const EncodingTables& tables);

}  // namespace tarnel
