/*
 * Supplies the rules by which partition can group nodes: by the scope fields they read, by row
 * index against everything else read from the root, or by fitness to run on dictionary values.
 * Each scheme wraps a function from node to annotations, where an empty answer means that the node
 * itself decides nothing. The functions own or share what they capture, so they do not depend on
 * the arguments they were made from.
 */
#include "tarnel/array/expr/partition.hpp"
#include "tarnel/array/expr/utilities.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/scalar_fn/fns/select/select.hpp"

namespace tarnel {
namespace {

// Whether the node's only child is the root (by function type).
bool over_root(const Expression& node) {
  return node.nchildren() == 1 && node.child(0).scalar_fn().is<RootFn>();
}

}  // namespace

AnnotationScheme<FieldName> annotate_scope_fields(const DType& scope) {
  // A scope that is not a struct has no fields, so even the root then gets no annotation.
  const StructFields fields = scope.is_struct() ? scope.as_struct_fields() : StructFields::empty();
  return AnnotationScheme<FieldName>{
      [fields](const Expression& node) -> TarnelResult<std::vector<FieldName>> {
        // A bare root reads the whole scope. With fields a and b it gets both, while get_item(a,
        // root) gets only a.
        if (is_root(node)) return std::vector<FieldName>(fields.names().begin(), fields.names().end());
        // In a nested access such as get_item(b, get_item(a, root)) only the inner node is
        // annotated, with a, since b is no field of the scope there.
        if (!over_root(node)) return std::vector<FieldName>();
        if (const FieldName* field = node.scalar_fn().options_if<GetItemFn>()) return std::vector<FieldName>{*field};
        if (const FieldSelection* selection = node.scalar_fn().options_if<SelectFn>()) {
          // The expression comes from the caller: a selection the scope lacks is an error, not a stop.
          TarnelResult<FieldNames> included = selection->normalize_to_included_fields(fields.names());
          if (!included.ok()) return std::move(included).take_error().with_context("Select fields must be valid for scope");
          return std::vector<FieldName>(included->begin(), included->end());
        }
        return std::vector<FieldName>();
      },
      true};
}

AnnotationScheme<RowIdxAnnotation> annotate_row_idx(Id row_idx_fn) {
  return AnnotationScheme<RowIdxAnnotation>{
      [row_idx_fn](const Expression& node) -> TarnelResult<std::vector<RowIdxAnnotation>> {
        if (node.scalar_fn().id() == row_idx_fn) return std::vector<RowIdxAnnotation>{RowIdxAnnotation::RowIdx};
        if (is_root(node)) return std::vector<RowIdxAnnotation>{RowIdxAnnotation::Child};
        return std::vector<RowIdxAnnotation>();
      },
      true};
}

AnnotationScheme<std::string> annotate_dict_values(const Expression& expr) {
  // Labelled once up front and shared, so copies of the function use one map.
  auto labels = std::make_shared<const std::unordered_map<Expression, bool, ExpressionHash>>(label_root_dependence(expr));
  return AnnotationScheme<std::string>{
      [labels](const Expression& node) -> TarnelResult<std::vector<std::string>> {
        const ScalarFnRef& fn = node.scalar_fn();
        // A function must be on the trivial list, infallible and insensitive to nulls; failing one
        // test is enough to leave the node out.
        if (!is_trivial_scalar_fn(fn.id()) || fn.is_fallible() || fn.is_null_sensitive()) {
          return std::vector<std::string>();
        }
        auto it = labels->find(node);
        // A subtree without the root is constant, such as a literal, and gets no annotation though
        // its function may be trivial.
        if (it != labels->end() && !it->second) return std::vector<std::string>();
        return std::vector<std::string>{std::string()};
      },
      false};
}

}  // namespace tarnel
