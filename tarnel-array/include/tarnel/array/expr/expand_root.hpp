#pragma once

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// `expr` with the root replaced by pack(f: $.f, ...) over the scope's fields,
// so that it reaches the scope only through field accesses (what a struct
// layout needs to split it by field).
Expression expand_root(const Expression& expr, const StructFields& fields);

}  // namespace tarnel
