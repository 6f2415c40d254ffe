#include "read_tarnel/plan_pushdown.hpp"

#include <duckdb/planner/expression/bound_aggregate_expression.hpp>
#include <duckdb/planner/expression/bound_columnref_expression.hpp>
#include <duckdb/planner/expression_iterator.hpp>
#include <duckdb/planner/logical_operator_visitor.hpp>
#include <duckdb/planner/operator/logical_aggregate.hpp>
#include <duckdb/planner/operator/logical_filter.hpp>
#include <duckdb/planner/operator/logical_get.hpp>
#include <duckdb/planner/operator/logical_limit.hpp>
#include <duckdb/storage/statistics/numeric_stats.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <tarnel/array/expr/conjuncts.hpp>
#include <tarnel/scan/prune_ahead.hpp>

#include "convert/evaluable_filter.hpp"
#include "convert/exact_types.hpp"
#include "convert/filter_expression.hpp"
#include "convert/integer_bounds.hpp"
#include "convert/like_filter.hpp"
#include "convert/printed.hpp"
#include "convert/row_index_filter.hpp"
#include "read_tarnel/bind.hpp"
#include "read_tarnel/hive_partitions.hpp"
#include "read_tarnel/shared_work.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// The range DuckDB's statistics of an integer column give; none where they
// give no bounds.
std::optional<IntegerBounds> statistics_bounds(duckdb::ClientContext& context, const TarnelBindData& bind,
                                               duckdb::column_t column, const duckdb::LogicalType& type) {
  if (!type_bounds(type)) return std::nullopt;
  const duckdb::unique_ptr<duckdb::BaseStatistics> stats = statistics(context, &bind, column);
  if (!stats || !duckdb::NumericStats::HasMinMax(*stats)) return std::nullopt;
  const std::optional<IntegerBounds> min = value_bounds(duckdb::NumericStats::Min(*stats));
  const std::optional<IntegerBounds> max = value_bounds(duckdb::NumericStats::Max(*stats));
  if (!min || !max) return std::nullopt;
  return IntegerBounds{min->min, max->max};
}

// The table column a reference of DuckDB's plan names, when filters may use
// it, with the range of its values where the statistics show one.
ColumnLookup plan_columns(duckdb::ClientContext& context, const duckdb::LogicalGet& get, const TarnelBindData& bind) {
  return [&context, &get, &bind](const duckdb::BoundColumnRefExpression& ref) -> std::optional<FilterColumn> {
    const auto& ids = get.GetColumnIds();
    if (ref.binding.table_index != get.table_index || ref.binding.column_index >= ids.size()) return std::nullopt;
    const duckdb::ColumnIndex& id = ids[ref.binding.column_index];
    if (id.IsVirtualColumn() || id.HasChildren() || !may_take_filters(*bind.table, id.GetPrimaryIndex()))
      return std::nullopt;
    std::optional<FilterColumn> column = table_column(*bind.table, id.GetPrimaryIndex());
    if (column) column->bounds = statistics_bounds(context, bind, id.GetPrimaryIndex(), column->type);
    return column;
  };
}

// Whether a reference of DuckDB's plan names the row number.
IsRowNumber plan_row_number(const duckdb::LogicalGet& get) {
  return [&get](const duckdb::BoundColumnRefExpression& ref) {
    const auto& ids = get.GetColumnIds();
    return ref.binding.table_index == get.table_index && ref.binding.column_index < ids.size() &&
           ids[ref.binding.column_index].GetPrimaryIndex() == kRowNumberColumn;
  };
}

// Whether `filter` reads the row number anywhere.
bool names_row_number(const duckdb::Expression& filter, const IsRowNumber& is_row_number) {
  bool names = false;
  duckdb::ExpressionIterator::VisitExpression<duckdb::BoundColumnRefExpression>(
      filter, [&](const duckdb::BoundColumnRefExpression& ref) { names = names || is_row_number(ref); });
  return names;
}

// Takes the conjuncts of `filters` on the row number alone as the scan's
// selection. Taken even without predicate push-down: DuckDB would make table
// filters of them, which it cannot apply itself to a virtual column.
void take_row_number_filters(duckdb::ClientContext& context, const duckdb::LogicalGet& get, TarnelBindData& bind,
                             duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters) {
  const IsRowNumber is_row_number = plan_row_number(get);
  for (size_t i = 0; i < filters.size();) {
    // A conjunct of other columns alone opens no file.
    if (!names_row_number(*filters[i], is_row_number)) {
      ++i;
      continue;
    }
    if (std::optional<RowRanges> rows =
            row_index_filter_ranges(*filters[i], is_row_number, bind.largest_file_rows(context))) {
      narrow_row_ranges(bind.row_ranges, std::move(*rows));
      filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Fails where `filters` name a partition column of which a file's value
// did not cast: DuckDB's evaluation of them over the paths' values would
// fail too, naming no folder.
void check_filtered_partition_values(const duckdb::LogicalGet& get, const TarnelBindData& bind,
                                     const duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters) {
  const auto& ids = get.GetColumnIds();
  std::vector<size_t> columns;
  for (const auto& filter : filters) {
    duckdb::ExpressionIterator::VisitExpression<duckdb::BoundColumnRefExpression>(
        *filter, [&](const duckdb::BoundColumnRefExpression& ref) {
          if (ref.binding.table_index != get.table_index || ref.binding.column_index >= ids.size()) return;
          const duckdb::column_t id = ids[ref.binding.column_index].GetPrimaryIndex();
          if (const std::optional<size_t> column = partition_index(*bind.table, id)) columns.push_back(*column);
        });
  }
  for (const size_t column : columns) {
    for (const auto& file : bind.files) file->partition_values.check_read(column);
    for (const auto& file : bind.unopened) file.partition_values.check_read(column);
  }
}

// Rules out the files whose paths' values fail the conjuncts of `filters`
// that name partition columns; those naming no other column are taken out,
// as every file left passes them.
void take_partition_filters(duckdb::ClientContext& context, duckdb::LogicalGet& get, TarnelBindData& bind,
                            duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters) {
  check_filtered_partition_values(get, bind, filters);
  std::vector<std::string> paths;
  paths.reserve(bind.files.size() + bind.unopened.size());
  for (const auto& file : bind.files) paths.push_back(file->path);
  for (const auto& file : bind.unopened) paths.push_back(file.path);
  const std::vector<std::string> left = paths_partition_filters_leave(context, bind.hive, get, paths, filters);
  if (left.size() == paths.size()) return;
  const std::unordered_set<std::string> kept(left.begin(), left.end());
  std::erase_if(bind.files, [&](const auto& file) { return !kept.contains(file->path); });
  std::erase_if(bind.unopened, [&](const auto& file) { return !kept.contains(file.path); });
  // A file's index is its place among the files left, as DuckDB's own
  // readers number them: the scan's bounds on a filter of it, and the row
  // ids of late materialization, count the files left.
  uint64_t place = 0;
  for (std::shared_ptr<const OpenedTable>& file : bind.files) {
    if (file->file_index != place) {
      auto renumbered = std::make_shared<OpenedTable>(*file);  // shared ones never change
      renumbered->file_index = place;
      file = std::move(renumbered);
    }
    ++place;
  }
  for (TarnelBindData::UnopenedFile& file : bind.unopened) file.file_index = place++;
}

}  // namespace

bool pushdown_expression(duckdb::ClientContext& context, const duckdb::LogicalGet& get, duckdb::Expression& expr) {
  const auto& bind = get.bind_data->Cast<TarnelBindData>();
  if (!bind.table->predicate_pushdown) return false;
  const ColumnLookup column_of = plan_columns(context, get, bind);
  const std::optional<Expression> like =
      like_filter_to_expression(expr, [&](const duckdb::Expression& strings) -> std::optional<Expression> {
        if (strings.GetExpressionClass() != duckdb::ExpressionClass::BOUND_COLUMN_REF) return std::nullopt;
        std::optional<FilterColumn> column = column_of(strings.Cast<duckdb::BoundColumnRefExpression>());
        if (!column || !column->dtype.is_utf8() || !compares_exactly(column->dtype, column->type)) return std::nullopt;
        return column->expr;
      });
  return like.has_value();
}

void take_row_numbers_first(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  for (auto& child : plan->children) take_row_numbers_first(input, child);
  if (plan->type != duckdb::LogicalOperatorType::LOGICAL_FILTER || plan->children.size() != 1 ||
      plan->children[0]->type != duckdb::LogicalOperatorType::LOGICAL_GET) {
    return;
  }
  auto& filter = plan->Cast<duckdb::LogicalFilter>();
  auto& get = plan->children[0]->Cast<duckdb::LogicalGet>();
  auto* bind = dynamic_cast<TarnelBindData*>(get.bind_data.get());
  // Row numbers are bounded by the files' rows: files not opened yet wait
  // for the filters on the paths' values, and their row numbers with them.
  if (bind == nullptr || filter.HasProjectionMap() || !bind->unopened.empty()) return;
  duckdb::LogicalFilter::SplitPredicates(filter.expressions);
  take_row_number_filters(input.context, get, *bind, filter.expressions);
  if (filter.expressions.empty()) plan = std::move(plan->children[0]);
}

namespace {

// The scan of ours that `plan` limits: a LIMIT of constant bounds right
// above it (through projections only, which keep every row and their
// order), with no filter on it; null for any other plan.
duckdb::LogicalGet* scan_under_limit(duckdb::LogicalOperator& plan) {
  if (plan.type != duckdb::LogicalOperatorType::LOGICAL_LIMIT || plan.children.size() != 1) return nullptr;
  auto& limit = plan.Cast<duckdb::LogicalLimit>();
  const duckdb::LimitNodeType offset = limit.offset_val.Type();
  if (limit.limit_val.Type() != duckdb::LimitNodeType::CONSTANT_VALUE ||
      (offset != duckdb::LimitNodeType::UNSET && offset != duckdb::LimitNodeType::CONSTANT_VALUE)) {
    return nullptr;
  }
  duckdb::LogicalOperator* below = plan.children[0].get();
  while (below->type == duckdb::LogicalOperatorType::LOGICAL_PROJECTION && below->children.size() == 1) {
    below = below->children[0].get();
  }
  if (below->type != duckdb::LogicalOperatorType::LOGICAL_GET) return nullptr;
  auto& get = below->Cast<duckdb::LogicalGet>();
  auto* bind = dynamic_cast<TarnelBindData*>(get.bind_data.get());
  if (bind == nullptr || !get.table_filters.filters.empty() || !bind->plan_filters.empty()) return nullptr;
  return &get;
}

}  // namespace

void keep_limits_for_the_scan(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  for (auto& child : plan->children) keep_limits_for_the_scan(input, child);
  if (duckdb::LogicalGet* get = scan_under_limit(*plan)) get->function.late_materialization = false;
}

void take_limits(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  for (auto& child : plan->children) take_limits(input, child);
  duckdb::LogicalGet* get = scan_under_limit(*plan);
  if (get == nullptr) return;
  auto& limit = plan->Cast<duckdb::LogicalLimit>();
  const bool offset = limit.offset_val.Type() == duckdb::LimitNodeType::CONSTANT_VALUE;
  get->bind_data->Cast<TarnelBindData>().limit =
      ScanLimit{offset ? limit.offset_val.GetConstantValue() : 0, limit.limit_val.GetConstantValue()};
  limit.offset_val = duckdb::BoundLimitNode();  // the scan skips those rows unread
}

void mark_unread_columns(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  for (auto& child : plan->children) mark_unread_columns(input, child);
  if (plan->type == duckdb::LogicalOperatorType::LOGICAL_GET) {
    // Planned again, it may no longer be where it was.
    if (auto* bind = dynamic_cast<TarnelBindData*>(plan->Cast<duckdb::LogicalGet>().bind_data.get())) {
      bind->unread_columns.clear();
    }
  }
  // Only these make bindings of their own: any other operator passes its
  // child's columns on to operators above it.
  if ((plan->type != duckdb::LogicalOperatorType::LOGICAL_PROJECTION &&
       plan->type != duckdb::LogicalOperatorType::LOGICAL_AGGREGATE_AND_GROUP_BY) ||
      plan->children.size() != 1 || plan->children[0]->type != duckdb::LogicalOperatorType::LOGICAL_GET) {
    return;
  }
  auto& get = plan->children[0]->Cast<duckdb::LogicalGet>();
  auto* bind = dynamic_cast<TarnelBindData*>(get.bind_data.get());
  if (bind == nullptr) return;
  const size_t columns = get.GetColumnIds().size();
  std::vector<bool> unread(columns, true);
  duckdb::LogicalOperatorVisitor::EnumerateExpressions(*plan, [&](duckdb::unique_ptr<duckdb::Expression>* expression) {
    duckdb::ExpressionIterator::EnumerateExpression(*expression, [&](duckdb::Expression& node) {
      if (node.GetExpressionClass() != duckdb::ExpressionClass::BOUND_COLUMN_REF) return;
      const auto& ref = node.Cast<duckdb::BoundColumnRefExpression>();
      if (ref.binding.table_index != get.table_index) return;
      if (ref.binding.column_index < columns) {
        unread[ref.binding.column_index] = false;
      } else {
        std::fill(unread.begin(), unread.end(), false);  // not a column this plan knows: read them all
      }
    });
  });
  bind->unread_columns = std::move(unread);
}

namespace {

// Whether `op` does little per row it takes: a plain aggregate without
// groups, a LIMIT or a top-N.
bool light_consumer(const duckdb::LogicalOperator& op) {
  if (op.type == duckdb::LogicalOperatorType::LOGICAL_LIMIT || op.type == duckdb::LogicalOperatorType::LOGICAL_TOP_N) {
    return true;
  }
  if (op.type != duckdb::LogicalOperatorType::LOGICAL_AGGREGATE_AND_GROUP_BY) return false;
  const auto& aggregate = op.Cast<duckdb::LogicalAggregate>();
  if (!aggregate.groups.empty() || aggregate.grouping_sets.size() > 1) return false;
  for (const auto& expression : aggregate.expressions) {
    if (expression->GetExpressionClass() != duckdb::ExpressionClass::BOUND_AGGREGATE) return false;
    const auto& call = expression->Cast<duckdb::BoundAggregateExpression>();
    if (call.IsDistinct() || call.order_bys || call.filter) return false;
  }
  return true;
}

}  // namespace

void mark_light_consumers(duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  for (auto& child : plan->children) mark_light_consumers(child);
  if (plan->type == duckdb::LogicalOperatorType::LOGICAL_GET) {
    // Planned again, it may no longer be where it was.
    if (auto* bind = dynamic_cast<TarnelBindData*>(plan->Cast<duckdb::LogicalGet>().bind_data.get())) {
      bind->light_consumer = false;
    }
    return;
  }
  if (!light_consumer(*plan) || plan->children.size() != 1) return;
  duckdb::LogicalOperator* below = plan->children[0].get();
  while ((below->type == duckdb::LogicalOperatorType::LOGICAL_PROJECTION ||
          below->type == duckdb::LogicalOperatorType::LOGICAL_FILTER) &&
         below->children.size() == 1) {
    below = below->children[0].get();
  }
  if (below->type != duckdb::LogicalOperatorType::LOGICAL_GET) return;
  if (auto* bind = dynamic_cast<TarnelBindData*>(below->Cast<duckdb::LogicalGet>().bind_data.get())) {
    bind->light_consumer = true;
  }
}

void pushdown_complex_filter(duckdb::ClientContext& context, duckdb::LogicalGet& get, duckdb::FunctionData* data,
                             duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters) {
  auto& bind = data->Cast<TarnelBindData>();
  if (bind.hive.hive_partitioning) take_partition_filters(context, get, bind, filters);
  take_row_number_filters(context, get, bind, filters);
  const ColumnLookup column_of = plan_columns(context, get, bind);
  if (!bind.table->predicate_pushdown) {
    // DuckDB applies them all; those that convert still rule files out.
    for (const auto& filter : filters) {
      if (!becomes_no_table_filter(*filter)) continue;  // init_global meets it as a table filter
      TarnelResult<Expression> converted = convert_filter_expression(*filter, column_of, bind.table->session);
      if (converted.ok()) bind.prune_filters.push_back(std::move(converted).value());
    }
    return;
  }
  std::vector<Expression> pruned_ahead;  // all at once: the scan joins those on one column
  const size_t taken_before = bind.plan_filters.size();
  for (size_t i = 0; i < filters.size();) {
    const duckdb::Expression& filter = *filters[i];
    std::optional<Expression> taken;
    if (becomes_no_table_filter(filter)) {
      TarnelResult<Expression> converted = convert_filter_expression(filter, column_of, bind.table->session);
      if (converted.ok() && evaluates_over(*converted, bind.table->dtype, bind.table->session)) {
        taken = std::move(converted).value();
      } else if (spdlog::should_log(spdlog::level::debug)) {
        spdlog::debug("DuckDB keeps the filter {}: {}", printed(filter),
                      converted.ok() ? "our kernels cannot evaluate it" : converted.error().to_string());
      }
    }
    if (!taken) {
      // Left for DuckDB to make a table filter of, which reaches the scan
      // in this form when it converts.
      if (std::optional<Expression> expected = filter_expression_to_tarnel(filter, column_of, bind.table->session)) {
        pruned_ahead.push_back(std::move(*expected));
      }
      ++i;
      continue;
    }
    pruned_ahead.push_back(*taken);
    bind.plan_filters.push_back(std::move(*taken));
    filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (bind.plan_filters.size() > taken_before && spdlog::should_log(spdlog::level::debug)) {
    spdlog::debug("tarnel_sql::persistent::source: Saving predicate {}", *and_collect(bind.plan_filters));
  }
  if (std::optional<Expression> all = and_collect(std::move(pruned_ahead))) {
    const auto& files = bind.opened_files(context);
    share_work(files.size(), helpers_for(files.size()), [&](size_t index) {
      try {
        // The filtered scans of several files read through readers of their own.
        if (!ruled_out(*files[index], *all) && !files[index]->file) {
          prune_ahead(files[index]->reader, files[index]->spelling.in_file(*all), files[index]->runtime);
        }
      } catch (...) {
        // Out of memory, say: the scan prunes the file itself.
      }
    });
  }
}

}  // namespace tarnel::sql::read_tarnel
