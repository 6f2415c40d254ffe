#pragma once
// The filters of DuckDB's plan that read_tarnel takes before they become
// table filters: those on the row number alone become the scan's row
// selection (convert/row_index_filter.hpp), so fetching rows by index reads
// only the zones that hold them; an OR across columns, NOT IN, a comparison
// of two columns or of computed values, and LIKE become the scan's filter
// when they convert exactly.

#include <duckdb.hpp>
#include <duckdb/optimizer/optimizer_extension.hpp>

namespace tarnel::sql::read_tarnel {

// LIKE and DuckDB's prefix, suffix and contains over one string column
// become expression filters when they convert exactly; the column is named
// by its binding here and by reference when the filter reaches the scan.
bool pushdown_expression(duckdb::ClientContext& context, const duckdb::LogicalGet& get, duckdb::Expression& expr);

// Before DuckDB's optimizers run: the row-number conjuncts of a filter right
// above a scan of ours become the scan's selection. DuckDB's rewriting of a
// list of a thousand row numbers, constant by constant, costs more than
// fetching the rows; what is not taken here (all of it while files wait
// for filters on their paths) still reaches pushdown_complex_filter, folded.
void take_row_numbers_first(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan);

// Before DuckDB's optimizers: a scan that `take_limits` will limit keeps
// its rows from DuckDB's late materialization, which would answer the
// LIMIT by a scan of row numbers, a join on them and a sort of every row
// kept back into the file's order, where the scan reads just those rows in
// that order itself.
void keep_limits_for_the_scan(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan);

// After DuckDB's optimizers: a LIMIT of constant bounds right above a scan of
// ours (through projections only), which has no filter left, becomes the
// scan's, OFFSET and all: only the rows it keeps are read, and DuckDB's
// LIMIT skips none.
void take_limits(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan);

// After DuckDB's optimizers: the columns of a scan of ours that nothing above
// it reads, when a projection or an aggregate right above it names none of
// them (count(*) under a filter). DuckDB hands such a scan the columns it
// filters on with no projection of their own, exactly as it hands a scan whose
// values are all needed when its unused-columns step is off; only the plan
// tells them apart. The scan then computes those columns' filters and leaves
// their values unread.
void mark_unread_columns(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan);

// After DuckDB's optimizers: the scans of ours whose rows reach, through
// projections and filters only, an aggregate without groups whose
// aggregates are plain (no DISTINCT, ORDER BY or FILTER), a LIMIT or a
// top-N: DuckDB's work per row is then small beside the scan's decoding.
void mark_light_consumers(duckdb::unique_ptr<duckdb::LogicalOperator>& plan);

// DuckDB hands the plan's conjuncts over the scan here. Those on partition
// columns rule files out first (hive_partitions.hpp). Taken are those on the
// row number alone (they become the scan's selection) and those that would
// not become table filters (an OR across columns, NOT IN, a comparison of two
// columns or of computed values) and convert exactly, the columns' ranges
// from the statistics showing where integer arithmetic cannot overflow
// (convert/integer_bounds.hpp); those that do not convert are traced at
// debug level with the reason. The rest stay, so DuckDB's statistics keep
// working on them. Those that
// convert are pruned ahead (scan/prune_ahead.hpp) while DuckDB plans on: the
// scan's pruning then finds the statistics read. Without predicate
// push-down none is taken, yet those that convert still rule files out.
void pushdown_complex_filter(duckdb::ClientContext& context, duckdb::LogicalGet& get, duckdb::FunctionData* data,
                             duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters);

}  // namespace tarnel::sql::read_tarnel
