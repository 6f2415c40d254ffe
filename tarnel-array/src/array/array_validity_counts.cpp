// Counts and tests of an array's null rows, answered from the cached
// NullCount or from the validity alone; the values are never executed.
#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_validity.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

TarnelResult<uint64_t> ArrayRef::valid_count(ExecutionCtx& ctx) const {
  const uint64_t n = len();
  if (std::optional<StatValue> cached = statistics().get(Stat::NullCount); cached && cached->is_exact()) {
    // Statistics come from files too: a count that cannot be one is an error.
    TarnelResult<uint64_t> nulls = cached->value.try_into_u64();
    if (!nulls.ok()) return std::move(nulls).take_error();
    if (*nulls > n) return TarnelError::other("Valid count exceeds array length");
    return n - *nulls;
  }
  TN_ASSIGN_OR_RETURN(Validity validity, this->validity());
  uint64_t valid = 0;
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid:
      valid = n;
      break;
    case Validity::Kind::AllInvalid:
      valid = 0;
      break;
    case Validity::Kind::Array: {
      TN_ASSIGN_OR_RETURN(Scalar total, sum(validity.array(), ctx));
      const std::optional<uint64_t> count = total.as_primitive().as_u64();
      if (!count) return TarnelError::other("sum of validity array is null");
      valid = *count;
      break;
    }
  }
  if (valid > n) return TarnelError::other("Valid count exceeds array length");
  statistics().set(Stat::NullCount,
                   StatValue{Scalar::primitive(n - valid, Nullability::NonNullable), Precision::Exact});
  return valid;
}

TarnelResult<uint64_t> ArrayRef::invalid_count(ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(uint64_t valid, valid_count(ctx));
  return len() - valid;
}

namespace {
// Whether every row is valid (want_valid) or every row is null, from the
// validity alone; a validity array is decided by its extremes, read as hints:
// one that cannot be computed (after a warning) answers no.
TarnelResult<bool> all_rows(const ArrayRef& array, bool want_valid, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid:
      return want_valid;
    case Validity::Kind::AllInvalid:
      return !want_valid;
    case Validity::Kind::Array: {
      const Stat bound = want_valid ? Stat::Min : Stat::Max;
      return validity.array().statistics().compute_as_bool(bound, ctx) == std::optional<bool>(want_valid);
    }
  }
  return false;
}
}  // namespace

TarnelResult<bool> ArrayRef::all_valid(ExecutionCtx& ctx) const { return all_rows(*this, true, ctx); }

TarnelResult<bool> ArrayRef::all_invalid(ExecutionCtx& ctx) const { return all_rows(*this, false, ctx); }

TarnelResult<bool> ArrayRef::is_valid(uint64_t index, ExecutionCtx& ctx) const {
  if (index >= len()) return TarnelError::out_of_bounds(index, 0, len());
  // With the context: a function array's validity read without one is the
  // lazy is_not_null of the array itself, whose row would ask this again.
  TN_ASSIGN_OR_RETURN(Validity validity, validity_with(*this, ctx));
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid:
      return true;
    case Validity::Kind::AllInvalid:
      return false;
    case Validity::Kind::Array: {
      TN_ASSIGN_OR_RETURN(Scalar bit, validity.array().scalar_at(index, ctx));
      const std::optional<bool> valid = bit.as_bool().value();
      if (!valid) return TarnelError::other(fmt::format("validity value at index {} is null", index));
      return *valid;
    }
  }
  return false;
}

}  // namespace tarnel
