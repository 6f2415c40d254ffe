/*
 * Streams an expression as the text its to_string() builds.
 */
#include <ostream>

#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

std::ostream& operator<<(std::ostream& os, const Expression& expr) { return os << expr.to_string(); }

}  // namespace tarnel
