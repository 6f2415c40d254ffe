/*
 * Leaves `Sink` to a derived class and answers the query with a materialized result that has its
 * column names and types over a collection nothing is appended to.
 */
#pragma once
// A query's result collector that takes its rows somewhere else, in the
// query's order: the query's result itself is empty.

#include <duckdb.hpp>
#include <duckdb/execution/operator/helper/physical_result_collector.hpp>
#include <duckdb/main/prepared_statement_data.hpp>

namespace tarnel::sql {

class EmptyResultCollector : public duckdb::PhysicalResultCollector {
 public:
  using duckdb::PhysicalResultCollector::PhysicalResultCollector;

  duckdb::unique_ptr<duckdb::GlobalSinkState> GetGlobalSinkState(duckdb::ClientContext& context) const override {
    auto state = duckdb::make_uniq<State>();
    // Taken here because `GetResult` is handed only this state, not the client context, and needs
    // the properties to build the result.
    state->properties = context.GetClientProperties();
    return state;
  }
  duckdb::unique_ptr<duckdb::QueryResult> GetResult(duckdb::GlobalSinkState& state) override {
    auto& collected = state.Cast<State>();
    return duckdb::make_uniq<duckdb::MaterializedQueryResult>(
        statement_type, properties, names,
        duckdb::make_uniq<duckdb::ColumnDataCollection>(duckdb::Allocator::DefaultAllocator(), types),
        collected.properties);
  }
  // Tells DuckDB that the order in which rows reach the sink matters.
  bool SinkOrderDependent() const override { return true; }

 private:
  struct State final : duckdb::GlobalSinkState {
    duckdb::ClientProperties properties;
  };
};

}  // namespace tarnel::sql
