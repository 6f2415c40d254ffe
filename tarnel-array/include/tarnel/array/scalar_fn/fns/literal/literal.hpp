#pragma once
// "tarnel.literal": the leaf holding one scalar; evaluated, a constant array
// of the scope's row count.

#include <compare>
#include <optional>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

// The options; on the wire the message LiteralOpts with the scalar as field 1.
struct LiteralOpts {
  Scalar value;

  friend bool operator==(const LiteralOpts& a, const LiteralOpts& b) {
    return a.value.dtype() == b.value.dtype() && a.value == b.value;
  }
  void hash(Hasher& h) const;
  void fmt_display(std::string& out) const { value.fmt_display(out); }
  // The options are the scalar: they print as it does.
  void fmt_debug(DebugWriter& w) const { w.value(value); }

  TarnelResult<std::vector<uint8_t>> encode() const;
  // "Literal metadata missing value" without field 1.
  static TarnelResult<LiteralOpts> decode(std::span<const uint8_t> bytes, const TarnelSession& session);
};

struct LiteralFn {
  using Options = LiteralOpts;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(0); }
  static ChildName child_name(const Options&, size_t index);
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType>) { return o.value.dtype(); }
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  static void fmt_sql(const Options& o, const Expression&, std::string& out) { o.value.fmt_display(out); }
  // A non-nullable Bool literal: whether the scalar holds a value.
  static TarnelResult<std::optional<Expression>> validity(const Options& o, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& o);
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

// The literal expression of `value`.
Expression lit(Scalar value);
// The literal of the null scalar of `dtype` made nullable.
Expression null_literal(const DType& dtype);
// The literal's scalar when `expr` is a literal.
const Scalar* literal_value(const Expression& expr);
// The order of two valid literals of one type; none for any other pair, and
// for floats, nested and variant values, whose order the kernels decide
// (NaN, signed zeros).
std::optional<std::partial_ordering> valid_literal_order(const Expression& a, const Expression& b);

}  // namespace tarnel
