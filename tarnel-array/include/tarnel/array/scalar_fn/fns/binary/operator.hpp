#pragma once
// The operator of the binary function, one byte: comparisons (0-5), the
// boolean connectives (6-7) and arithmetic (8-11). The comparison codes are
// those of `CompareOperator`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

enum class Operator : uint8_t {
  Eq = 0,
  NotEq = 1,
  Gt = 2,
  Gte = 3,
  Lt = 4,
  Lte = 5,
  And = 6,
  Or = 7,
  Add = 8,
  Sub = 9,
  Mul = 10,
  Div = 11,
};

// The arithmetic operators as the numeric kernels number them (code - 8).
enum class NumericOperator : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3 };

constexpr uint8_t operator_code(Operator op) { return static_cast<uint8_t>(op); }
constexpr bool is_comparison(Operator op) { return operator_code(op) <= 5; }
constexpr bool is_boolean(Operator op) { return op == Operator::And || op == Operator::Or; }
constexpr bool is_arithmetic(Operator op) { return operator_code(op) >= 8; }

constexpr Operator to_operator(CompareOperator op) { return static_cast<Operator>(op); }
// Only for comparison operators.
constexpr CompareOperator to_compare_operator(Operator op) { return static_cast<CompareOperator>(op); }
// The comparison of the same code; any other operator is an InvalidArgument
// error ("{op} is not a comparison operator").
TarnelResult<CompareOperator> compare_operator_try_from(Operator op);
// Only for arithmetic operators.
constexpr NumericOperator to_numeric_operator(Operator op) {
  return static_cast<NumericOperator>(operator_code(op) - 8);
}

// "=", "!=", ..., "and", "or", "+", "-", "*", "/".
std::string_view operator_symbol(Operator op);
// "Eq", "NotEq", ..., "Div".
std::string_view operator_name(Operator op);

// The function's options; on the wire the message BinaryOpts with the code
// as field 1 (varint), not written for Eq.
struct BinaryOpts {
  Operator op = Operator::Eq;

  friend bool operator==(const BinaryOpts&, const BinaryOpts&) = default;
  void hash(Hasher& h) const { h.write_u8(operator_code(op)); }
  void fmt_display(std::string& out) const { out += operator_symbol(op); }
  void fmt_debug(DebugWriter& w) const { w.unit(operator_name(op)); }

  std::vector<uint8_t> encode() const;
  // Unknown fields are skipped; a code above 11 is an unknown enumeration value.
  static TarnelResult<BinaryOpts> decode(std::span<const uint8_t> bytes);
};

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::Operator> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(tarnel::Operator op, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(tarnel::operator_symbol(op), ctx);
  }
};
