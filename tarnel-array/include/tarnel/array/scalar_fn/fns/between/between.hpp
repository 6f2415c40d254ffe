#pragma once
// "tarnel.between": whether each value lies between a lower and an upper
// bound, each bound included (NonStrict) or not (Strict). Children: "array",
// "lower", "upper". A row is null where the value or either bound is null.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

enum class Strictness : uint8_t {
  Strict = 0,     // the bound is outside the range: <
  NonStrict = 1,  // the bound is inside the range: <=
};
using BoundStrictness = Strictness;

// "<" or "<=".
std::string_view strictness_symbol(Strictness s);
// "Strict" or "NonStrict".
std::string_view strictness_name(Strictness s);

struct BetweenOptions {
  Strictness lower_strict = Strictness::NonStrict;
  Strictness upper_strict = Strictness::NonStrict;

  friend bool operator==(const BetweenOptions&, const BetweenOptions&) = default;
  void hash(Hasher& h) const;
  // lower_strict: <, upper_strict: <=
  void fmt_display(std::string& out) const;
  // BetweenOptions { lower_strict: Strict, upper_strict: NonStrict }
  void fmt_debug(DebugWriter& w) const;

  // The message BetweenOpts: a bool per bound, true and written only when Strict.
  std::vector<uint8_t> encode() const;
  static TarnelResult<BetweenOptions> decode(std::span<const uint8_t> bytes);
};

struct BetweenFn {
  using Options = BetweenOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(3); }
  static ChildName child_name(const Options&, size_t index);
  // Bool, nullable when any input is; the bounds must have the array's type up to nullability.
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  // (lower <= array < upper)
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // Valid where the array and both bounds are.
  static TarnelResult<std::optional<Expression>> validity(const Options& o, const Expression& expr);
  // Literal bounds with no value between them: false where the array is
  // valid and null where it is not, its values never computed.
  static TarnelResult<std::optional<Expression>> simplify(const Options& o, const Expression& expr,
                                                          const SimplifyCtx& ctx);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& o) {
    return std::optional<std::vector<uint8_t>>(o.encode());
  }
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

Expression between(Expression array, Expression lower, Expression upper, BetweenOptions options);

// The lazy between array over `array` and the bounds (all of one length), optimized.
TarnelResult<ArrayRef> between_array(ArrayRef array, ArrayRef lower, ArrayRef upper, BetweenOptions options);

}  // namespace tarnel
