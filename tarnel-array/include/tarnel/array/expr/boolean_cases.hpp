#pragma once
// A CASE of booleans with a constant branch, in a filter, as And and Or.

#include <optional>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// `filter` with each CASE of boolean values whose last pair's THEN or whose
// ELSE is a true or false literal rewritten, pair by pair from the last, as
// the And and Or of its condition and its other branch (c' is c IS TRUE):
//   CASE WHEN c THEN false ELSE e END  =  NOT c' AND e
//   CASE WHEN c THEN true ELSE e END   =  c' OR e
//   CASE WHEN c THEN t ELSE false END  =  c' AND t
//   CASE WHEN c THEN t ELSE true END   =  NOT c' OR t
// These are the CASE in three-valued logic; each condition still appears
// once. Where only whether the filter holds matters (a position reached
// from the filter through And and Or alone) a null THEN or ELSE, or none,
// is false. IS NULL and IS NOT NULL of any CASE are first the CASE of its
// branches tested. The filter's conjuncts then reach the columns'
// statistics and the scan's order of evaluation, which a CASE hides. A pair
// is kept where its other branch, now evaluated on every row, could fail on
// a value the CASE never gives it. None where nothing is rewritten.
TarnelResult<std::optional<Expression>> boolean_cases_as_logic(const Expression& filter, const DType& scope);

}  // namespace tarnel
