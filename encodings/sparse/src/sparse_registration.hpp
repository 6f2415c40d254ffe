#pragma once
// The pieces of `register_sparse`, one per file that registers something,
// called in this order.

namespace tarnel {

class EncodingTables;

void register_sparse_between(const EncodingTables& tables);
void register_sparse_compare(const EncodingTables& tables);
void register_sparse_fill_null(const EncodingTables& tables);
void register_sparse_filter(const EncodingTables& tables);
void register_sparse_slice(const EncodingTables& tables);
void register_sparse_take(const EncodingTables& tables);
// is_constant, sum, min_max, null_count, nan_count.
void register_sparse_aggregates(const EncodingTables& tables);
void register_sparse_row_fetch(const EncodingTables& tables);

}  // namespace tarnel
