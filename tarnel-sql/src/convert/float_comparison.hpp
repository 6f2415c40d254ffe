#pragma once
// Comparisons of a float column with constants, answered as DuckDB answers
// them. DuckDB holds -0.0 equal to 0.0 and every NaN equal to every other and
// above every number; our comparisons order floats by totalOrder, which tells
// -0.0 from 0.0 and puts a NaN with its sign bit set below -inf and one
// without above +inf. Each DuckDB comparison selects, in our order, a range
// of the numbers from -inf to +inf (the two zeros inside or outside
// together), NaNs of both signs or none, and never a null: that is what a
// `FloatMatch` holds, and what its expression selects.

#include <duckdb.hpp>

#include <optional>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/array/scalar_fn/fns/binary/operator.hpp>

namespace tarnel::sql {

// Whether `dtype` is a float DuckDB sees unchanged as `type` (f32 as FLOAT,
// f64 as DOUBLE).
bool is_exact_float(const DType& dtype, const duckdb::LogicalType& type);

class FloatMatch {
 public:
  // The values `x op value` holds for in DuckDB, for a column `dtype` that
  // DuckDB sees as `type`; none for a null constant, one not of exactly
  // `type`, or an operator that is not a comparison.
  static std::optional<FloatMatch> of(Operator op, const duckdb::Value& value, const DType& dtype,
                                      const duckdb::LogicalType& type);

  // The values both hold for (BETWEEN, or a column's comparisons joined by
  // AND); none when either is `<>` of a number, which selects two ranges.
  std::optional<FloatMatch> intersect(const FloatMatch& other) const;

  // The filter over `column` selecting exactly these values.
  Expression to_expression(const Expression& column) const;

 private:
  // A bound of the numbers: a value from -inf to +inf, included or not.
  struct Bound {
    double value;
    bool included;
  };

  FloatMatch(PType ptype, Bound lower, Bound upper, bool nans, bool outside)
      : ptype_(ptype), lower_(lower), upper_(upper), nans_(nans), outside_(outside) {}

  Expression literal(double value) const;

  PType ptype_;
  Bound lower_;
  Bound upper_;
  bool nans_;     // NaNs of either sign match
  bool outside_;  // the numbers outside [lower, upper] match instead (with NaNs): `<>`
};

}  // namespace tarnel::sql
