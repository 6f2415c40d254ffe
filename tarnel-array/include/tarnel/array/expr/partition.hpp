#pragma once
// Partitioning an expression by the sources its sub-expressions read (a
// struct field, the row index or the data, the dictionary values): the
// highest sub-trees that read exactly one source are extracted into one
// partition per source, and a recombining expression reads their results
// back as get_item("<source>_<i>", get_item("<source>", $)) from a struct
// whose fields are the partition results.

#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// The sources a node reads by itself (empty: look at its children).
template <class A>
struct AnnotationScheme {
  std::function<TarnelResult<std::vector<A>>(const Expression&)> annotate;
  // Whether a node without annotations of its own takes the union of its children's.
  bool propagate = true;
};

template <class A>
struct PartitionedExpr {
  // Over a non-nullable struct of the partition results, named by `partition_names`.
  Expression root_expr;
  // Position i of the four lists describes one partition; partitions follow
  // the order in which their sources were first extracted.
  std::vector<Expression> partitions;
  FieldNames partition_names;
  std::vector<DType> partition_dtypes;
  std::vector<A> partition_annotations;
};

// The row-index scheme's sources.
enum class RowIdxAnnotation : uint8_t { RowIdx, Child };

// "row_idx" / "child"; a field's name; the text itself.
std::string annotation_display(RowIdxAnnotation a);
inline std::string annotation_display(const FieldName& a) { return a.str(); }
inline std::string annotation_display(const std::string& a) { return a; }

namespace partition_detail {
// The algorithm over annotation numbers; `display` names annotation i.
struct Partitioned {
  Expression root_expr;
  std::vector<Expression> partitions;
  std::vector<FieldName> names;
  std::vector<DType> dtypes;
  std::vector<size_t> annotations;
};
TarnelResult<Partitioned> partition(const Expression& expr, const DType& scope,
                                    const std::function<TarnelResult<std::vector<size_t>>(const Expression&)>& annotate,
                                    bool propagate, const std::function<std::string(size_t)>& display);
}  // namespace partition_detail

template <class A>
TarnelResult<PartitionedExpr<A>> partition(const Expression& expr, const DType& scope,
                                           const AnnotationScheme<A>& scheme) {
  // Annotations are numbered in the order they are first met, found by
  // their display (one per annotation) in one lookup however many there are.
  std::vector<A> seen;
  std::unordered_map<std::string, size_t> numbers;
  auto number = [&](const A& a) -> size_t {
    auto [it, added] = numbers.try_emplace(annotation_display(a), seen.size());
    if (added) seen.push_back(a);
    return it->second;
  };
  auto annotate = [&](const Expression& node) -> TarnelResult<std::vector<size_t>> {
    TN_ASSIGN_OR_RETURN(std::vector<A> own, scheme.annotate(node));
    std::vector<size_t> ids;
    ids.reserve(own.size());
    for (const A& a : own) ids.push_back(number(a));
    return ids;
  };
  auto display = [&](size_t id) { return annotation_display(seen[id]); };
  TN_ASSIGN_OR_RETURN(partition_detail::Partitioned p,
                      partition_detail::partition(expr, scope, annotate, scheme.propagate, display));
  PartitionedExpr<A> out{std::move(p.root_expr), std::move(p.partitions), FieldNames(std::move(p.names)),
                         std::move(p.dtypes), {}};
  out.partition_annotations.reserve(p.annotations.size());
  for (size_t id : p.annotations) out.partition_annotations.push_back(seen[id]);
  return out;
}

// Struct fields: get_item of a field over the root reads that field, a
// select over the root its fields, the root itself every field. A select of
// fields the scope lacks is an error.
AnnotationScheme<FieldName> annotate_scope_fields(const DType& scope);
// Row index: a node of the row-index function (`row_idx_fn`, owned by the
// layouts) reads the row index, the root the child data.
AnnotationScheme<RowIdxAnnotation> annotate_row_idx(Id row_idx_fn);
// Dictionary values: nodes that can be computed once per distinct value
// (byte length, extension storage, get-item, literal; neither fallible nor
// null-sensitive) over a sub-tree that reads the root. Not propagated.
AnnotationScheme<std::string> annotate_dict_values(const Expression& expr);

// Whether each node's sub-tree contains the root, keyed structurally.
std::unordered_map<Expression, bool, ExpressionHash> label_root_dependence(const Expression& expr);

}  // namespace tarnel
