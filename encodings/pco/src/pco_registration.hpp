#pragma once
// The pieces of `register_pco`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::pco {

void register_pco_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::pco
