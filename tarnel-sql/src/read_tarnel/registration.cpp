// read_tarnel: a DuckDB table function over Tarnel files.
//
// The files are opened at bind time (bind.hpp); their logical types, merged
// by column name (schema_merge.hpp), become the table's columns through the
// Arrow type mapping, and the files are scanned one after another
// (table_stream.hpp). Scanning is parallel:
// DuckDB's threads take the splits in file order (split_stream.hpp; their
// batch indices keep that order where DuckDB must) and each exports its own
// to Arrow and converts it with DuckDB's Arrow conversion (duckdb_states.hpp;
// string columns held as codes and values leave as dictionaries, which DuckDB
// groups by code), while the splits' reads and decoding run ahead on the Tarnel runtime
// (read_ahead.hpp; a bounded number, so a LIMIT does not read the whole
// file). Filters DuckDB pushes become the scan's filter
// (convert/table_filters.hpp), so zones that cannot match are never read. The
// virtual column `file_row_number` holds each row's index in its file and
// `filename` the file's name;
// filters that name only it and constants become the scan's row selection
// (plan_pushdown.hpp), so fetching rows by index reads only the zones that
// hold them. They name rows for DuckDB's late materialization too: a top-N
// or a LIMIT with an offset first finds its rows' numbers by the columns it
// orders on, then a second scan of the rest of their columns takes the join's
// filter on those numbers as its selection (duckdb_states.hpp).

#include <duckdb.hpp>
#include <duckdb/main/extension/extension_loader.hpp>
#include <duckdb/optimizer/optimizer_extension.hpp>
#include <duckdb/parser/expression/constant_expression.hpp>
#include <duckdb/parser/expression/function_expression.hpp>
#include <duckdb/parser/tableref/table_function_ref.hpp>

#include "persistent/ordered_copy.hpp"
#include "persistent/tarnel_sink.hpp"
#include "read_tarnel/bind.hpp"
#include "read_tarnel/duckdb_arrow_scan.hpp"
#include "read_tarnel/duckdb_states.hpp"
#include "read_tarnel/hive_partitions.hpp"
#include "read_tarnel/plan_pushdown.hpp"
#include "read_tarnel/statement_reads.hpp"
#include "read_tarnel/table_options.hpp"
#include "tarnel/sql/register.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql {
namespace {

duckdb::unique_ptr<duckdb::TableRef> replace_tarnel_name(duckdb::ClientContext&, duckdb::ReplacementScanInput& input,
                                                         duckdb::optional_ptr<duckdb::ReplacementScanData>) {
  const std::string& name = input.table_name;
  if (!duckdb::ReplacementScan::CanReplace(name, {"tarnel"})) return nullptr;
  auto ref = duckdb::make_uniq<duckdb::TableFunctionRef>();
  duckdb::vector<duckdb::unique_ptr<duckdb::ParsedExpression>> children;
  children.push_back(duckdb::make_uniq<duckdb::ConstantExpression>(duckdb::Value(name)));
  ref->function = duckdb::make_uniq<duckdb::FunctionExpression>(kReadTarnel, std::move(children));
  return ref;
}

void before_optimizers(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  // As bound, before any scan is changed.
  read_tarnel::record_files_bound(input, plan);
  read_tarnel::take_row_numbers_first(input, plan);
  read_tarnel::keep_limits_for_the_scan(input, plan);
}

void after_optimizers(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  read_tarnel::take_limits(input, plan);
  read_tarnel::mark_unread_columns(input, plan);
  read_tarnel::mark_light_consumers(plan);
  take_ordered_copies(input, plan);
}

}  // namespace

void check_tarnel_table(duckdb::ClientContext& context, const TarnelSession& session, const std::string& path) {
  read_tarnel::bind_files(context, session, {path}, read_tarnel::TarnelTableOptions{});
}

void register_tarnel(duckdb::DatabaseInstance& db, const TarnelSession& session) {
  // One path or glob, or a list of them (read_tarnel/file_list.hpp).
  duckdb::TableFunction function(kReadTarnel, {duckdb::LogicalType::VARCHAR}, read_tarnel::scan, read_tarnel::bind,
                                 read_tarnel::init_global, read_tarnel::init_local);
  function.projection_pushdown = true;
  function.filter_pushdown = true;
  function.filter_prune = true;
  // No supports_pushdown_type: every table filter is taken (the scan applies
  // the exact ones, DuckDB's evaluation in scan() the rest), as DuckDB's own
  // filter step after a scan looks virtual columns such as the row number up
  // among the table's columns and fails.
  function.pushdown_expression = read_tarnel::pushdown_expression;
  function.pushdown_complex_filter = read_tarnel::pushdown_complex_filter;
  read_tarnel::declare_table_options(function);
  read_tarnel::declare_hive_options(function);
  function.cardinality = read_tarnel::cardinality;
  function.get_partition_stats = read_tarnel::partition_stats;
  function.table_scan_progress = read_tarnel::progress;
  function.to_string = read_tarnel::describe_scan;
  function.statistics = read_tarnel::statistics;
  function.get_virtual_columns = read_tarnel::virtual_columns;
  function.late_materialization = true;
  function.get_row_id_columns = read_tarnel::row_id_columns;
  function.get_partition_data = read_tarnel::ArrowScanParts::ArrowGetPartitionData;
  // Not set, as a table function has no place for them: an ORDER BY handed
  // to the scan (a top-N reaches it only as a dynamic filter), and a
  // projection of whole expressions computed by the scan (DuckDB asks for
  // columns and the struct fields it reads of them, and computes the rest).
  // A LIMIT right above the scan reaches it through the optimizer extension.
  function.function_info = duckdb::make_shared_ptr<TarnelFunctionInfo>(session);
  duckdb::ExtensionLoader loader(db, "tarnel");
  duckdb::TableFunctionSet functions(kReadTarnel);
  functions.AddFunction(function);
  function.arguments = {duckdb::LogicalType::LIST(duckdb::LogicalType::VARCHAR)};
  functions.AddFunction(function);
  loader.RegisterFunction(functions);
  register_tarnel_copy(loader);
  duckdb::DBConfig::GetConfig(db).replacement_scans.emplace_back(replace_tarnel_name);
  duckdb::OptimizerExtension plan_steps;
  plan_steps.pre_optimize_function = before_optimizers;
  plan_steps.optimize_function = after_optimizers;
  duckdb::DBConfig::GetConfig(db).optimizer_extensions.push_back(std::move(plan_steps));
  read_tarnel::keep_files_bound(db);
}

}  // namespace tarnel::sql
