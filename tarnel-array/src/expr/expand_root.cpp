/*
 * Replaces the root in an expression with a non-nullable pack of the given fields. For fields a
 * and b, the pack holds get_item(a, root) and get_item(b, root), in that order.
 */
#include "tarnel/array/expr/expand_root.hpp"

#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"

namespace tarnel {

Expression expand_root(const Expression& expr, const StructFields& fields) {
  std::vector<Expression> children;
  children.reserve(fields.size());
  for (const FieldName& name : fields.names()) children.push_back(get_item(name, root()));
  return expr.replace(root(), pack(fields.names(), Nullability::NonNullable, std::move(children)));
}

}  // namespace tarnel
