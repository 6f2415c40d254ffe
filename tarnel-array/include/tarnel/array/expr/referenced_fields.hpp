#pragma once
// Which parts of the scope an expression reads: the paths of the fields that
// its value depends on, from the scope inwards. The empty path is the whole
// scope. Layout readers fetch only the columns named here.
//
//     $.a.b                  { a.b }
//     select{c, d}($)        { c, d }
//     $.c > 1 and $.d < 2    { c, d }
//     cast($)                { <whole scope> }

#include <cstddef>
#include <unordered_set>

#include "tarnel/array/dtype/field_path.hpp"
#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

using FieldPathSet = std::unordered_set<FieldPath, FieldPathHash>;

// An expression that does not type-check over `scope` fails before the walk,
// as does a selection the scope cannot satisfy.
TarnelResult<FieldPathSet> referenced_field_paths(const Expression& expr, const DType& scope);

}  // namespace tarnel
