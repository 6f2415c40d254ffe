// Comparison with a constant timestamp, answered from the parts where they
// are each row's one split (datetime_parts_split.hpp): the constant is split
// like the column, and equality is the And (inequality the Or) of the three
// part comparisons, stopping early when a statistic of the running answer
// already decides it. The ordering operators are answered only when every
// row's day lies on one side of the constant's day.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/dtype/temporal/timestamp.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar/exact_cast.hpp>
#include <tarnel/array/scalar/ext_scalar.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/array/validity/validity.hpp>

#include "datetime_parts_registration.hpp"
#include "datetime_parts_split.hpp"
#include "tarnel/datetime-parts/datetime_parts_compute.hpp"

namespace tarnel::datetime_parts {

namespace {

struct PartAnswer {
  ArrayRef array;
  bool folded = false;  // a constant standing for every row: the part's nulls are not in it
};

// One part against one value with Eq, NotEq, Gt or Lt. A value outside the
// part's integer type lies above every stored value when positive, below
// every one when negative (each integer type holds zero), so the answer is
// the same for every row.
TarnelResult<PartAnswer> compare_part(const ArrayRef& part, int64_t value, CompareOperator op,
                                      Nullability nullability) {
  std::optional<Scalar> stored = cast_exactly(Scalar::from_i64(value), part.dtype().with_nullability(nullability));
  if (!stored) {
    const bool above = value > 0;
    bool answer = false;
    switch (op) {
      case CompareOperator::NotEq: answer = true; break;
      case CompareOperator::Gt: answer = !above; break;
      case CompareOperator::Lt: answer = above; break;
      default: answer = false; break;
    }
    return PartAnswer{ConstantArray::make(Scalar::boolean(answer, nullability), part.len()), true};
  }
  TN_ASSIGN_OR_RETURN(ArrayRef compared, binary_array(part, ConstantArray::make(std::move(*stored), part.len()),
                                                      to_operator(op)));
  return PartAnswer{std::move(compared), false};
}

bool known(const ArrayRef& answer, Stat stat, bool value, ExecutionCtx& ctx) {
  const std::optional<bool> computed = answer.statistics().compute_as_bool(stat, ctx);
  return computed && *computed == value;
}

// Kleene And/Or let a decided time part hide a null day (null And false is
// false), and a folded constant has no nulls at all: the column's nulls go
// back on by its days' validity.
TarnelResult<ArrayRef> with_column_nulls(ArrayRef answer, const ArrayRef& days) {
  if (!days.dtype().is_nullable()) return answer;
  TN_ASSIGN_OR_RETURN(Validity validity, days.validity());
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: return answer;
    case Validity::Kind::AllInvalid:
      return ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), answer.len());
    case Validity::Kind::Array: break;
  }
  return mask_array(std::move(answer), validity.array());
}

// Eq (combined by And, done when no row can match) or NotEq (by Or, done when
// every row differs).
TarnelResult<ArrayRef> compare_all_parts(const DateTimePartsArray& view, const TimestampParts& parts,
                                         CompareOperator op, Nullability nullability, ExecutionCtx& ctx) {
  const bool eq = op == CompareOperator::Eq;
  const Operator combine = eq ? Operator::And : Operator::Or;
  const Stat decisive = eq ? Stat::Max : Stat::Min;
  const bool decided = !eq;
  TN_ASSIGN_OR_RETURN(PartAnswer running, compare_part(view.days(), parts.days, op, nullability));
  bool restore_nulls = running.folded;
  if (!known(running.array, decisive, decided, ctx)) {
    TN_ASSIGN_OR_RETURN(PartAnswer seconds, compare_part(view.seconds(), parts.seconds, op, nullability));
    TN_ASSIGN_OR_RETURN(running.array, binary_array(std::move(seconds.array), std::move(running.array), combine));
    restore_nulls = true;
    if (!known(running.array, decisive, decided, ctx)) {
      TN_ASSIGN_OR_RETURN(PartAnswer sub, compare_part(view.subseconds(), parts.subseconds, op, nullability));
      TN_ASSIGN_OR_RETURN(running.array, binary_array(std::move(sub.array), std::move(running.array), combine));
    }
  }
  if (!restore_nulls) return std::move(running.array);
  return with_column_nulls(std::move(running.array), view.days());
}

// Gt/Gte (Lt/Lte): every row's day after (before) the constant's day.
TarnelResult<std::optional<ArrayRef>> compare_days_only(const DateTimePartsArray& view, int64_t day, bool greater,
                                                        Nullability nullability, ExecutionCtx& ctx) {
  const CompareOperator op = greater ? CompareOperator::Gt : CompareOperator::Lt;
  TN_ASSIGN_OR_RETURN(PartAnswer answer, compare_part(view.days(), day, op, nullability));
  if (!known(answer.array, Stat::Min, true, ctx)) return std::optional<ArrayRef>();
  if (!answer.folded) return std::optional<ArrayRef>(std::move(answer.array));
  TN_ASSIGN_OR_RETURN(ArrayRef with_nulls, with_column_nulls(std::move(answer.array), view.days()));
  return std::optional<ArrayRef>(std::move(with_nulls));
}

// The array with each part executed until it is columnar (a constant part stays one).
TarnelResult<ArrayRef> decoded_parts(const DateTimePartsArray& view, ExecutionCtx& ctx) {
  const ArrayRef& days = view.days();
  const ArrayRef& seconds = view.seconds();
  const ArrayRef& subseconds = view.subseconds();
  if (is_columnar(days) && is_columnar(seconds) && is_columnar(subseconds)) return view.array();
  TN_ASSIGN_OR_RETURN(ArrayRef d, execute_until_columnar(days, ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef s, execute_until_columnar(seconds, ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef u, execute_until_columnar(subseconds, ctx));
  return DateTimePartsArray::try_new(view.array().dtype(), std::move(d), std::move(s), std::move(u));
}

struct DateTimePartsCompare {
  using Encoding = DateTimeParts;
  static constexpr std::string_view name = "DateTimeParts";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    return datetime_parts_compare(array, other, op, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> datetime_parts_compare(const ArrayRef& array, const ArrayRef& other,
                                                             CompareOperator op, ExecutionCtx& ctx) {
  const std::optional<Scalar> constant = as_constant(other);
  if (!constant || !constant->dtype().is_extension()) return std::optional<ArrayRef>();
  const TimestampDType* timestamp = TimestampDType::downcast(*constant->dtype().as_extension());
  if (timestamp == nullptr) return std::optional<ArrayRef>();
  const std::optional<PValue> stored = constant->as_extension().to_storage_scalar().as_primitive().pvalue();
  if (!stored) return std::optional<ArrayRef>();
  TarnelResult<int64_t> value = stored->cast<int64_t>();
  if (!value.ok()) return std::optional<ArrayRef>();
  const TimeUnit unit = timestamp->metadata().unit;
  TN_ASSIGN_OR_RETURN(TimestampParts truncated, split_timestamp(*value, unit));

  // The parts are decoded once: their extremes, the statistics of the
  // running answer and the answer itself each read them, and an encoded
  // part would be decoded for each. Where the parts cannot answer, the
  // comparison goes on over the decoded parts.
  TN_ASSIGN_OR_RETURN(const ArrayRef decoded, decoded_parts(*DateTimePartsArray::from_array(array), ctx));
  const DateTimePartsArray view = *DateTimePartsArray::from_array(decoded);
  const auto over_decoded = [&]() -> TarnelResult<std::optional<ArrayRef>> {
    if (decoded.ptr_eq(array)) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(ArrayRef compared, binary_array(decoded, other, to_operator(op)));
    return std::optional<ArrayRef>(std::move(compared));
  };
  TN_ASSIGN_OR_RETURN(std::optional<Split> split, split_of_parts(view, unit, ctx));
  if (!split) return over_decoded();
  const TimestampParts parts = resplit(truncated, unit, *split);
  const Nullability nullability =
      array.dtype().is_nullable() || other.dtype().is_nullable() ? Nullability::Nullable : Nullability::NonNullable;
  switch (op) {
    case CompareOperator::Eq:
    case CompareOperator::NotEq: {
      TN_ASSIGN_OR_RETURN(ArrayRef answer, compare_all_parts(view, parts, op, nullability, ctx));
      return std::optional<ArrayRef>(std::move(answer));
    }
    case CompareOperator::Gt:
    case CompareOperator::Gte:
    case CompareOperator::Lt:
    case CompareOperator::Lte: {
      const bool greater = op == CompareOperator::Gt || op == CompareOperator::Gte;
      TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> answer, compare_days_only(view, parts.days, greater, nullability, ctx));
      if (answer) return answer;
      return over_decoded();
    }
  }
  return std::optional<ArrayRef>();
}

void register_datetime_parts_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), DateTimeParts::id(),
                        registered_execute_parent_kernel<DateTimeParts, CompareExecuteAdaptor<DateTimePartsCompare>>());
}

}  // namespace tarnel::datetime_parts
