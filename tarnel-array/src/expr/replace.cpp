#include "tarnel/array/expr/transform.hpp"

namespace tarnel {

Expression Expression::replace(const Expression& needle, const Expression& replacement) const {
  // A replacement is not searched again, so a needle inside it stays.
  TarnelResult<Transformed> result = transform([&](Expression node) -> TarnelResult<Transformed> {
    if (node == needle) return Transformed::yes_skip(replacement);
    return Transformed::no(std::move(node));
  });
  return tarnel_expect(std::move(result), "ReplaceVisitor should not fail").expr;
}

}  // namespace tarnel
