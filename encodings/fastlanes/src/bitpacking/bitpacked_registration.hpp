/*
 * Declares the functions with which the bit-packed operations add their kernels and hooks to the
 * encoding tables.
 */
#pragma once
// The pieces of `register_bitpacked`, one per file that registers something.

namespace tarnel {
// A forward declaration is enough, as the functions below take the tables by reference.
class EncodingTables;
}

namespace tarnel::fastlanes {

void register_bitpacked_slice(const EncodingTables& tables);
void register_bitpacked_row_fetch(const EncodingTables& tables);
void register_bitpacked_aggregates(const EncodingTables& tables);
void register_bitpacked_cast(const EncodingTables& tables);
void register_bitpacked_take(const EncodingTables& tables);
void register_bitpacked_codes_lookup(const EncodingTables& tables);
void register_bitpacked_filter(const EncodingTables& tables);
void register_bitpacked_between(const EncodingTables& tables);
void register_bitpacked_compare(const EncodingTables& tables);

}  // namespace tarnel::fastlanes
