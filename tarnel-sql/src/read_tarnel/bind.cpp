#include "read_tarnel/bind.hpp"

#include <algorithm>

#include <tarnel/array/arrow/dtype_to_arrow.hpp>
#include <tarnel/array/arrow/session.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/conjuncts.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/layout/layouts/row_idx/row_idx.hpp>
#include <tarnel/scan/scan.hpp>

#include "convert/visible_types.hpp"
#include "persistent/column_statistics.hpp"
#include "read_tarnel/arrow_columns.hpp"
#include "persistent/footer_cache.hpp"
#include "read_tarnel/projection.hpp"
#include "read_tarnel/split_stream.hpp"
#include "read_tarnel/throw_error.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql::read_tarnel {

duckdb::unique_ptr<SplitStream> TarnelBindData::make_stream(const duckdb::vector<duckdb::column_t>& column_ids,
                                                            const std::vector<bool>& unread,
                                                            std::optional<Expression> pushed, size_t threads) const {
  ScanProjection projection = project_columns(*table, column_ids, unread);
  ScanOptions options{std::move(projection.projection), std::nullopt, SplitBy::layout(),
                      [session = table->session](ArrayRef array) -> TarnelResult<ArrayRef> {
                        ExecutionCtx ctx(session);
                        TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
                        return std::move(canonical).into_array();
                      }};
  if (row_ranges) options.selection = Selection::include_ranges(*row_ranges);
  std::vector<Expression> conjuncts = plan_filters;
  if (pushed) conjuncts.push_back(std::move(*pushed));
  if (!conjuncts.empty()) options.filter = balanced(conjuncts, 0, conjuncts.size(), Operator::And);
  // Only a scan that returns row numbers needs the reader that makes them.
  LayoutReaderRef reader =
      projection.row_numbers ? new_row_idx_reader(0, table->reader, table->session) : table->reader;
  Scan scan = or_throw(Scan::plan(std::move(reader), std::move(options), table->session),
                       "Failed to create Tarnel stream: ");
  return duckdb::make_uniq<SplitStream>(table, std::move(scan), std::move(projection.batch_type), threads);
}

duckdb::unique_ptr<TarnelBindData> bind_file(duckdb::ClientContext& context, const TarnelSession& session,
                                             const std::string& path, bool predicate_pushdown) {
  RuntimeHandle runtime = runtime_handle(session);
  TarnelFile file =
      or_throw(open_with_cached_footer(context, session, path), "Failed to open Tarnel file " + path + ": ");
  if (!file.dtype().is_struct()) throw duckdb::InvalidInputException("Expected struct dtype for schema conversion");
  LayoutReaderRef reader = or_throw(file.layout_reader(), "Failed to create layout reader: ");
  auto arrow_session = session.get_or_insert_default<ArrowSession>();
  DType visible = duckdb_visible_dtype(file.dtype());
  arrow::Schema schema =
      at_duckdb_widths(or_throw(to_arrow_schema(*arrow_session, visible), "Failed to convert schema: "));
  auto data = duckdb::make_uniq<TarnelBindData>();
  auto exported = export_schema(schema, &data->schema_root.arrow_schema);
  if (!exported.ok()) throw duckdb::InvalidInputException("Failed to convert schema: " + exported.error().to_string());
  populate_arrow_table(context, *data);
  data->all_types = data->arrow_table.GetTypes();
  data->arrow_columns = data->arrow_table.GetColumns();
  data->arrow_columns[kRowNumberColumn] = duckdb::make_shared_ptr<duckdb::ArrowType>(duckdb::LogicalType::BIGINT);
  const auto threads = static_cast<size_t>(duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads());
  data->table = std::make_shared<const OpenedTable>(OpenedTable{
      session, std::move(runtime), path, std::move(reader), file.dtype(), std::move(visible), std::move(schema),
      data->all_types, file.row_count(), file.footer().statistics, std::max<size_t>(threads, 1) + 2,
      predicate_pushdown});
  return data;
}

duckdb::unique_ptr<duckdb::FunctionData> bind(duckdb::ClientContext& context, duckdb::TableFunctionBindInput& input,
                                              duckdb::vector<duckdb::LogicalType>& return_types,
                                              duckdb::vector<std::string>& names) {
  const auto& info = input.info->Cast<TarnelFunctionInfo>();
  bool predicate_pushdown = true;
  if (const auto pushdown = input.named_parameters.find("predicate_pushdown");
      pushdown != input.named_parameters.end() && !pushdown->second.IsNull()) {
    predicate_pushdown = pushdown->second.GetValue<bool>();
  }
  auto data = bind_file(context, info.session, input.inputs[0].GetValue<std::string>(), predicate_pushdown);
  names = data->arrow_table.GetNames();
  return_types = data->all_types;
  return data;
}

duckdb::unique_ptr<duckdb::NodeStatistics> cardinality(duckdb::ClientContext&, const duckdb::FunctionData* data) {
  const auto& bind = data->Cast<TarnelBindData>();
  uint64_t rows = bind.table->rows;
  if (bind.row_ranges) {
    rows = 0;
    for (const RowRange& range : *bind.row_ranges) rows += range.len();
  }
  return duckdb::make_uniq<duckdb::NodeStatistics>(rows, rows);
}

duckdb::unique_ptr<duckdb::BaseStatistics> statistics(duckdb::ClientContext&, const duckdb::FunctionData* data,
                                                      duckdb::column_t column) {
  const OpenedTable& table = *data->Cast<TarnelBindData>().table;
  if (!table.statistics || column >= table.statistics->size() || column >= table.types.size()) return nullptr;
  const std::optional<DType> dtype = table.dtype.as_struct_fields().field_by_index(column);
  if (!dtype) return nullptr;
  const auto [stats, stats_dtype] = table.statistics->get(column);
  return column_statistics(stats, stats_dtype, *dtype, table.types[column]);
}

duckdb::InsertionOrderPreservingMap<std::string> describe_scan(duckdb::TableFunctionToStringInput& input) {
  duckdb::InsertionOrderPreservingMap<std::string> shown;
  shown["Function"] = duckdb::StringUtil::Upper(kReadTarnel);
  if (!input.bind_data) return shown;
  std::vector<Expression> conjuncts = input.bind_data->Cast<TarnelBindData>().plan_filters;
  if (!conjuncts.empty()) shown["Predicate"] = balanced(conjuncts, 0, conjuncts.size(), Operator::And).to_string();
  return shown;
}

}  // namespace tarnel::sql::read_tarnel
