#pragma once
// The comparison subset of the binary function's operators, with the codes
// the operator byte uses.

#include <cstdint>
#include <string_view>

namespace tarnel {

enum class CompareOperator : uint8_t { Eq = 0, NotEq = 1, Gt = 2, Gte = 3, Lt = 4, Lte = 5 };

// The operator seen from the other operand: Gt and Lt swap, Gte and Lte swap.
constexpr CompareOperator mirror(CompareOperator op) {
  switch (op) {
    case CompareOperator::Gt: return CompareOperator::Lt;
    case CompareOperator::Lt: return CompareOperator::Gt;
    case CompareOperator::Gte: return CompareOperator::Lte;
    case CompareOperator::Lte: return CompareOperator::Gte;
    default: return op;
  }
}

// Whether `ordering` (negative, zero, positive: left against right) satisfies the operator.
constexpr bool compare_holds(CompareOperator op, int ordering) {
  switch (op) {
    case CompareOperator::Eq: return ordering == 0;
    case CompareOperator::NotEq: return ordering != 0;
    case CompareOperator::Gt: return ordering > 0;
    case CompareOperator::Gte: return ordering >= 0;
    case CompareOperator::Lt: return ordering < 0;
    case CompareOperator::Lte: return ordering <= 0;
  }
  return false;
}

// "=", "!=", ">", ">=", "<", "<=".
constexpr std::string_view compare_symbol(CompareOperator op) {
  constexpr std::string_view symbols[] = {"=", "!=", ">", ">=", "<", "<="};
  return symbols[static_cast<uint8_t>(op)];
}

}  // namespace tarnel
