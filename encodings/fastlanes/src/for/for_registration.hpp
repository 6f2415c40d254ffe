#pragma once
// The pieces of `register_for`, one per file that registers something.

namespace tarnel {
class EncodingTables;
}

namespace tarnel::fastlanes {

void register_for_compute(const EncodingTables& tables);
void register_for_aggregates(const EncodingTables& tables);
void register_for_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::fastlanes
