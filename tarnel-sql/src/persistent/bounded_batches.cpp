/*
 * Walks a parsed query and answers true when the sources it finds in FROM clauses, common table
 * expressions and set operations are all of accepted kinds. Query nodes go through
 * reads_in_bounded_batches() and table references through bounded(), which call each other where a
 * subquery nests. One refused source makes the whole answer false, and a kind of node or reference
 * not named here counts as refused.
 */
#include "persistent/bounded_batches.hpp"

#include <duckdb/parser/common_table_expression_info.hpp>
#include <duckdb/parser/expression/function_expression.hpp>
#include <duckdb/parser/query_node/cte_node.hpp>
#include <duckdb/parser/query_node/select_node.hpp>
#include <duckdb/parser/query_node/set_operation_node.hpp>
#include <duckdb/parser/statement/select_statement.hpp>
#include <duckdb/parser/tableref/basetableref.hpp>
#include <duckdb/parser/tableref/joinref.hpp>
#include <duckdb/parser/tableref/subqueryref.hpp>
#include <duckdb/parser/tableref/table_function_ref.hpp>

namespace tarnel::sql {
namespace {

// Only `name` is lowered, so `suffix` must be given in lower case: "Data.PARQUET" ends with
// ".parquet".
bool ends_with(const std::string& name, const char* suffix) {
  return duckdb::StringUtil::EndsWith(duckdb::StringUtil::Lower(name), suffix);
}

bool bounded(const duckdb::TableRef& ref);

bool bounded(const duckdb::SelectStatement& statement) { return statement.node && reads_in_bounded_batches(*statement.node); }

bool bounded(const duckdb::TableRef& ref) {
  switch (ref.type) {
    case duckdb::TableReferenceType::BASE_TABLE: {
      // A table, a view, a common table expression, or a file DuckDB scans in
      // its place: only Parquet and Tarnel files among those.
      const std::string& name = ref.Cast<duckdb::BaseTableRef>().table_name;
      // Judged by spelling alone: "orders" passes, "rows.csv" and "rows.parquet.gz" do not. A
      // table whose own name holds a dot is refused as well, which only costs the batched path.
      return name.find('.') == std::string::npos || ends_with(name, ".parquet") || ends_with(name, ".tarnel");
    }
    case duckdb::TableReferenceType::TABLE_FUNCTION: {
      const auto& function = *ref.Cast<duckdb::TableFunctionRef>().function;
      // The cast below is valid only for a function expression, so the class is checked first.
      if (function.GetExpressionClass() != duckdb::ExpressionClass::FUNCTION) return false;
      const std::string name = duckdb::StringUtil::Lower(function.Cast<duckdb::FunctionExpression>().function_name);
      return name == "read_parquet" || name == "parquet_scan" || name == "read_tarnel";
    }
    case duckdb::TableReferenceType::SUBQUERY:
      return bounded(*ref.Cast<duckdb::SubqueryRef>().subquery);
    case duckdb::TableReferenceType::JOIN: {
      const auto& join = ref.Cast<duckdb::JoinRef>();
      return bounded(*join.left) && bounded(*join.right);
    }
    case duckdb::TableReferenceType::EXPRESSION_LIST:
    case duckdb::TableReferenceType::EMPTY_FROM:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool reads_in_bounded_batches(const duckdb::QueryNode& query) {
  // These bodies must be checked here: a reference to one looks like a plain table name and passes
  // in bounded(). With `WITH t AS (FROM read_csv('x')) FROM t`, only this loop refuses.
  for (const auto& [name, cte] : query.cte_map.map) {
    if (!cte->query || !bounded(*cte->query)) return false;
  }
  switch (query.type) {
    case duckdb::QueryNodeType::SELECT_NODE: {
      const auto& select = query.Cast<duckdb::SelectNode>();
      // No FROM clause, as in `SELECT 1`, means nothing to read.
      return !select.from_table || bounded(*select.from_table);
    }
    case duckdb::QueryNodeType::SET_OPERATION_NODE: {
      const auto& set = query.Cast<duckdb::SetOperationNode>();
      return set.left && set.right && reads_in_bounded_batches(*set.left) && reads_in_bounded_batches(*set.right);
    }
    case duckdb::QueryNodeType::CTE_NODE: {
      const auto& cte = query.Cast<duckdb::CTENode>();
      return cte.query && cte.child && reads_in_bounded_batches(*cte.query) && reads_in_bounded_batches(*cte.child);
    }
    default:
      return false;
  }
}

}  // namespace tarnel::sql
