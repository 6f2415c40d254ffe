#pragma once
// Evaluation of an expression split into partitions (by struct field, or into
// row-index and data parts): each partition is asked of its source, the
// answers are packed into a struct under the partition names, and the
// partitioned expression's root is evaluated over that struct.

#include <memory>

#include <tarnel/array/expr/partition.hpp>

#include "tarnel/layout/layout_reader.hpp"

namespace tarnel {

// How a reader answers one partition (by its position in the partitioned expression).
class PartitionSource {
 public:
  virtual ~PartitionSource() = default;
  virtual TarnelResult<MaskFuture> filter_partition(size_t partition, const Expression& expression,
                                                          MaskFuture mask) const = 0;
  virtual TarnelResult<ArrayFuture> project_partition(size_t partition, const Expression& expression,
                                                      MaskFuture mask) const = 0;
};

// Whether `root_expr` names each partition (`get_item(names[k], $)`) more
// than once: one walk of the root, however many partitions there are.
std::vector<bool> partitions_named_twice(const Expression& root_expr, const FieldNames& names);
// The nodes `partitions_named_twice` has walked in this process, which tests
// count: a wide expression is walked once where it is split, not once per
// partition or per row range.
uint64_t partition_use_nodes_walked();

// Only the fields every partitioned expression shares, and what is known of
// them before any read.
struct PartitionedParts {
  Expression root_expr;
  std::vector<Expression> partitions;
  FieldNames partition_names;
  std::vector<DType> partition_dtypes;
  // Partition k's array is decoded once for all its names where `reused[k]`.
  std::vector<bool> reused;

  template <class A>
  static std::shared_ptr<const PartitionedParts> of(PartitionedExpr<A> p) {
    std::vector<bool> reused = partitions_named_twice(p.root_expr, p.partition_names);
    return std::make_shared<const PartitionedParts>(
        PartitionedParts{std::move(p.root_expr), std::move(p.partitions), std::move(p.partition_names),
                         std::move(p.partition_dtypes), std::move(reused)});
  }
};

// The input mask intersected with the rows where the root is true (null: false).
TarnelResult<MaskFuture> evaluate_partitioned_filter(const PartitionSource& source,
                                                           std::shared_ptr<const PartitionedParts> parts,
                                                           MaskFuture mask, const TarnelSession& session);
// The root over the selected rows; the partitions are read concurrently.
TarnelResult<ArrayFuture> evaluate_partitioned_projection(const PartitionSource& source,
                                                          std::shared_ptr<const PartitionedParts> parts,
                                                          MaskFuture mask, const TarnelSession& session);

}  // namespace tarnel
