#pragma once
// The pieces of `register_constant` that live in their own files.

namespace tarnel {

class EncodingTables;

void register_constant_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
