#include "tarnel/array/expr/referenced_fields.hpp"

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/expr/visit.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/scalar_fn/fns/select/select.hpp"

namespace tarnel {

namespace {

// The fields the nodes above read out of a node's value, outermost access
// first: reversed at the root it is a path from the scope.
using PartialPath = std::vector<Field>;
using Step = ScopedStep<PartialPath>;

bool ends_with_one_of(const PartialPath& path, const FieldNames& names) {
  return !path.empty() && path.back().is_name() && names.find(*path.back().name()).has_value();
}

// A selection narrows what is read whole to its fields, and drops the paths
// that reach past it into fields it does not keep.
TarnelResult<Step> select_step(const FieldSelection& selection, const Expression& node, const DType& scope,
                               const std::vector<PartialPath>& paths) {
  TN_ASSIGN_OR_RETURN(DType child, node.child(0).return_dtype(scope));
  if (!child.is_struct()) return TarnelError::other("Select child is not a struct");
  TN_ASSIGN_OR_RETURN(FieldNames included, selection.normalize_to_included_fields(child.as_struct_fields().names()));
  std::vector<PartialPath> next;
  for (const PartialPath& path : paths) {
    if (path.empty()) {
      for (const FieldName& name : included) next.push_back(PartialPath{Field(name)});
    } else if (ends_with_one_of(path, included)) {
      next.push_back(path);
    }
  }
  if (next.empty()) return Step::skip();
  return Step::descend(std::move(next));
}

}  // namespace

TarnelResult<FieldPathSet> referenced_field_paths(const Expression& expr, const DType& scope) {
  TN_TRY(expr.return_dtype(scope));
  FieldPathSet paths;
  auto down = [&](const Expression& node, const std::vector<PartialPath>& above) -> TarnelResult<Step> {
    const ScalarFnRef& function = node.scalar_fn();
    if (function.is<RootFn>()) {
      for (const PartialPath& path : above) paths.insert(FieldPath(PartialPath(path.rbegin(), path.rend())));
      return Step::skip();
    }
    if (const FieldName* name = function.options_if<GetItemFn>()) {
      std::vector<PartialPath> next = above;
      for (PartialPath& path : next) path.push_back(Field(*name));
      return Step::descend(std::move(next));
    }
    if (const FieldSelection* selection = function.options_if<SelectFn>()) {
      return select_step(*selection, node, scope, above);
    }
    // Any other function reads its children whole.
    return Step::descend({PartialPath{}});
  };
  TN_TRY(expr.visit_scoped(std::vector<PartialPath>{PartialPath{}}, down));
  return paths;
}

}  // namespace tarnel
