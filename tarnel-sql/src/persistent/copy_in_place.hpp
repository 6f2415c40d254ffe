#pragma once
// An operator of ours in the place of a COPY as DuckDB planned it (its
// target, its temporary file, its options): the COPY's query becomes this
// operator's child. The planned COPY keeps its reference to the query too,
// but is in no pipeline. The operator is of the COPY's type, so that a
// profile (EXPLAIN ANALYZE) names it as DuckDB's own; DuckDB casts by that
// type only the COPY it has just made.

#include <string>

#include <duckdb.hpp>
#include <duckdb/execution/operator/persistent/physical_copy_to_file.hpp>

namespace tarnel::sql {

class PhysicalCopyInPlace : public duckdb::PhysicalOperator {
 protected:
  PhysicalCopyInPlace(duckdb::PhysicalPlan& plan, duckdb::PhysicalCopyToFile& copy)
      : PhysicalOperator(plan, duckdb::PhysicalOperatorType::COPY_TO_FILE, copy.types, copy.estimated_cardinality),
        copy_(copy) {
    children.push_back(copy.children[0]);
  }

 public:
  std::string GetName() const override { return copy_.GetName(); }

 protected:
  duckdb::PhysicalCopyToFile& copy_;
};

}  // namespace tarnel::sql
