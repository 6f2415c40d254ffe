#include "tarnel/array/expr/transform.hpp"

namespace tarnel {

Expression Expression::replace(const Expression& needle, const Expression& replacement) const {
  // A replacement is not searched again, so a needle inside it stays.
  TarnelResult<Transformed> result = transform(ExprRewriter{ExprReplacement{needle, replacement}, std::nullopt});
  return tarnel_expect(std::move(result), "ReplaceVisitor should not fail").expr;
}

}  // namespace tarnel
