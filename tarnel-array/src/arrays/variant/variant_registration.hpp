#pragma once
// The pieces of `register_variant`, one per file of this directory.

namespace tarnel {

class EncodingTables;

void register_variant_get(const EncodingTables& tables);

}  // namespace tarnel
