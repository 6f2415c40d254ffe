// The sortedness entry point, its partial state and the aggregate's hooks.
#include "../../stats_util.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

using namespace aggregate_fn_detail;

namespace {

// Decides whether rows are in order with nulls first, strictly or not. compute_is_sorted answers
// from a cached statistic or a shortcut where it can; otherwise it runs the aggregate through an
// accumulator and caches the verdict. The aggregate's state holds a verdict plus the first and
// last rows seen, so a new chunk needs only a check of its own rows and one comparison across the
// seam. Partials carry the same facts as a struct. Chunks and partials must arrive in row order,
// since the seam check compares the held last row with the next first row.
const FieldNames& partial_names() {
  static const FieldNames names{"is_sorted", "strict", "first_value", "last_value"};
  return names;
}

Stat stat_of(bool strict) { return strict ? Stat::IsStrictSorted : Stat::IsSorted; }

// Shared by both dtype hooks and the entry point. A rejected type gets no return or partial dtype,
// and compute_is_sorted answers false for it once the array has two rows and is neither Constant
// nor Null.
bool sorted_types(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::Bool:
    case DTypeKind::Primitive:
    case DTypeKind::Decimal:
    case DTypeKind::Utf8:
    case DTypeKind::Binary:
      return true;
    default:
      return false;
  }
}

// The inside of a canonical chunk of at least one row.
TarnelResult<bool> canonical_sorted(Canonical canonical, bool strict, ExecutionCtx& ctx) {
  const uint64_t n = canonical.array().len();
  switch (canonical.kind()) {
    case CanonicalKind::Null:
      // All rows are equal nulls, so strict order holds only for a single row.
      return !strict || n < 2;
    case CanonicalKind::Bool:
      return is_sorted_bool(std::move(canonical).into_bool(), strict, ctx);
    case CanonicalKind::Primitive:
      return is_sorted_primitive(std::move(canonical).into_primitive(), strict, ctx);
    case CanonicalKind::Decimal:
      return is_sorted_decimal(canonical.array(), strict, ctx);
    case CanonicalKind::VarBinView:
      return is_sorted_varbinview(std::move(canonical).into_varbinview(), strict, ctx);
    case CanonicalKind::Extension:
      return is_sorted_extension(std::move(canonical).into_extension(), strict, ctx);
    default:
      return TarnelError::not_implemented("is_sorted", std::string(canonical_kind_name(canonical.kind())));
  }
}

}  // namespace

// The struct is nullable because a null one stands for no rows. The two value fields are nullable
// even for a non-nullable input, while the flags are not.
DType is_sorted_partial_dtype(const DType& dtype) {
  const DType value = dtype.as_nullable();
  const DType flag = DType::boolean(Nullability::NonNullable);
  return DType::struct_(StructFields::from_dtypes(partial_names(), {flag, flag, value, value}),
                        Nullability::Nullable);
}

// Packs a verdict the caller already has; the order of the rows is not checked here. Only the two
// end rows are read, and an empty array gives the null partial that merge_partial ignores.
TarnelResult<Scalar> is_sorted_partial(const ArrayRef& array, bool is_sorted, bool strict, ExecutionCtx& ctx) {
  const DType partial = is_sorted_partial_dtype(array.dtype());
  if (array.is_empty()) return Scalar::null(partial);
  TN_ASSIGN_OR_RETURN(Scalar first, array.scalar_at(0, ctx));
  TN_ASSIGN_OR_RETURN(Scalar last, array.scalar_at(array.len() - 1, ctx));
  return Scalar::struct_unchecked(partial, {Scalar::boolean(is_sorted, Nullability::NonNullable),
                                            Scalar::boolean(strict, Nullability::NonNullable),
                                            std::move(first).into_nullable(), std::move(last).into_nullable()});
}

// Stores what the verdict proves about both statistics. Strictly sorted implies sorted, and not
// sorted implies not strictly sorted. The other two outcomes settle one statistic only: [1, 1]
// fails strict yet is sorted, so a failed strict check must not write IsSorted.
void cache_is_sorted(const ArrayRef& array, bool strict, bool value) {
  const Scalar yes = Scalar::boolean(true, Nullability::NonNullable);
  const Scalar no = Scalar::boolean(false, Nullability::NonNullable);
  if (strict && value) {
    store_exact(array, Stat::IsSorted, yes);
    store_exact(array, Stat::IsStrictSorted, yes);
  } else if (strict) {
    store_exact(array, Stat::IsStrictSorted, no);
  } else if (value) {
    store_exact(array, Stat::IsSorted, yes);
  } else {
    store_exact(array, Stat::IsSorted, no);
    store_exact(array, Stat::IsStrictSorted, no);
  }
}

// Applies the pair rule to the held last row and the next chunk's first row. With last = 3 and
// next = 3 it passes when non-strict and fails when strict.
bool IsSortedState::boundary_holds(const Scalar& next) const {
  // No last row means nothing came before, which differs from a last row that is null.
  if (!last) return true;
  const Scalar& prev = *last;
  // Null then value passes in both modes; null then null passes only when non-strict.
  if (prev.is_null()) return !next.is_null() || !strict;
  if (next.is_null()) return false;
  const std::partial_ordering o = prev.partial_cmp(next);
  // Values that cannot be compared, such as a float NaN, count as out of order.
  if (o == std::partial_ordering::unordered) return false;
  return strict ? o == std::partial_ordering::less : o != std::partial_ordering::greater;
}

// ---- The aggregate -----------------------------------------------------------------------------

Id IsSortedAggregate::id() {
  static constinit IdCell cell{"tarnel.is_sorted"};
  return Id::intern_static(cell);
}

std::optional<DType> IsSortedAggregate::return_dtype(const Options&, const DType& input) {
  if (!sorted_types(input)) return std::nullopt;
  return DType::boolean(Nullability::NonNullable);
}

std::optional<DType> IsSortedAggregate::partial_dtype(const Options&, const DType& input) {
  if (!sorted_types(input)) return std::nullopt;
  return is_sorted_partial_dtype(input);
}

// Folds a partial covering the rows that follow those already in the state.
TarnelResult<void> IsSortedAggregate::merge_partial(State& state, Scalar partial) {
  // A broken order cannot be mended by later rows, and a null partial covers none.
  if (!state.sorted || partial.is_null()) return ok();
  const StructScalar fields = partial.as_struct();
  // The indices follow the order of partial_names: 0 is the verdict, 2 the first row, 3 the last.
  std::optional<Scalar> flag = fields.field_by_idx(0);
  std::optional<Scalar> first = fields.field_by_idx(2);
  std::optional<Scalar> last = fields.field_by_idx(3);
  const bool sorted = flag && flag->dtype().is_boolean() && flag->as_bool().value() == std::optional<bool>(true);
  // The boundary check must run before last is replaced below, as it compares against the old
  // value.
  if (!sorted || !first || !state.boundary_holds(*first)) state.sorted = false;
  // first is set once and then kept, while last moves forward with each merged partial.
  if (!state.first && first) state.first = std::move(*first);
  if (last) state.last = std::move(*last);
  return ok();
}

TarnelResult<void> IsSortedAggregate::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  if (!state.sorted) return ok();
  const ArrayRef& array = chunk.array();
  if (array.is_empty()) return ok();
  if (chunk.is_constant()) {
    Scalar value = Scalar(array.data<Constant>().scalar).into_nullable();
    // A constant chunk repeats one value, so strict order fails from two rows on. A single row
    // still has to pass the boundary.
    if ((state.strict && array.len() > 1) || !state.boundary_holds(value)) state.sorted = false;
    if (!state.first) state.first = value;
    state.last = std::move(value);
    return ok();
  }
  TN_ASSIGN_OR_RETURN(Scalar first, array.scalar_at(0, ctx));
  first = std::move(first).into_nullable();
  bool sorted = state.boundary_holds(first);
  // The rows inside the chunk are scanned only if the seam holds; otherwise the verdict is already
  // false.
  if (sorted) {
    TN_ASSIGN_OR_RETURN(
        sorted,
        canonical_sorted(tarnel_expect(chunk.canonical(), "a columnar chunk that is not constant is canonical"),
                         state.strict, ctx));
  }
  // The first and last rows are kept whatever the verdict: a partial of an
  // unsorted state still names the rows it covers.
  TN_ASSIGN_OR_RETURN(Scalar last, array.scalar_at(array.len() - 1, ctx));
  if (!sorted) state.sorted = false;
  if (!state.first) state.first = std::move(first);
  state.last = std::move(last).into_nullable();
  return ok();
}

TarnelResult<Scalar> IsSortedAggregate::partial_scalar(const State& state) {
  const DType partial = is_sorted_partial_dtype(state.dtype);
  // No first row means no rows were folded in, so the result is the null partial.
  if (!state.first) return Scalar::null(partial);
  const DType value = state.dtype.as_nullable();
  TN_ASSIGN_OR_RETURN(Scalar first, state.first->cast(value));
  // Without a last row of its own the first stands for it.
  TN_ASSIGN_OR_RETURN(Scalar last, (state.last ? *state.last : *state.first).cast(value));
  return Scalar::struct_(partial, {Scalar::boolean(state.sorted, Nullability::NonNullable),
                                   Scalar::boolean(state.strict, Nullability::NonNullable), std::move(first),
                                   std::move(last)});
}

TarnelResult<Scalar> IsSortedAggregate::final_scalar(const State& state) {
  // Nothing seen leaves the verdict true.
  return Scalar::boolean(state.sorted, Nullability::NonNullable);
}

TarnelResult<std::optional<std::vector<uint8_t>>> IsSortedAggregate::serialize_options(const Options&) {
  // A writer asking for it gets an error to report, never a stop.
  return TarnelError::other("not implemented: IsSorted is not yet serializable");
}

TarnelResult<AggregateFnRef> IsSortedAggregate::deserialize(std::span<const uint8_t>, const TarnelSession&) {
  return aggregate_fn_not_deserializable(id());
}

// ---- The entry point ---------------------------------------------------------------------------

TarnelResult<bool> compute_is_sorted(const ArrayRef& array, bool strict, ExecutionCtx& ctx) {
  // A cached value that does not convert to bool is passed over and the answer is computed.
  if (std::optional<Scalar> cached = exact_stat(array, stat_of(strict))) {
    TarnelResult<bool> value = cached->try_into_bool();
    if (value.ok()) return *value;
  }
  // Fewer than two rows form no pair, so the answer holds for every dtype, even those rejected
  // below.
  if (array.len() < 2) return true;
  if (array.is<Constant>() || array.is<Null>()) {
    // Two or more equal rows are sorted but never strictly sorted, so the verdict is simply the
    // negation of strict.
    cache_is_sorted(array, strict, !strict);
    return !strict;
  }
  if (!sorted_types(array.dtype())) return false;
  // Null counts can settle a strict check before any values are compared. [null, 1, 2] goes on to
  // the accumulator, while [1, null, 2] and [null, null, 1] are answered here.
  if (strict) {
    // At most one null, and only in the first row.
    TN_ASSIGN_OR_RETURN(uint64_t nulls, array.invalid_count(ctx));
    if (nulls >= 2) {
      cache_is_sorted(array, true, false);
      return false;
    }
    if (nulls == 1) {
      TN_ASSIGN_OR_RETURN(bool first_valid, array.is_valid(0, ctx));
      if (first_valid) {
        cache_is_sorted(array, true, false);
        return false;
      }
    }
  }
  TN_ASSIGN_OR_RETURN(auto accumulator, try_new_accumulator<IsSortedAggregate>(IsSortedOptions{strict}, array.dtype()));
  TN_TRY(accumulator->accumulate(array, ctx));
  TN_ASSIGN_OR_RETURN(Scalar result, accumulator->finish());
  // A null result counts as not sorted.
  const bool sorted = result.as_bool().value().value_or(false);
  cache_is_sorted(array, strict, sorted);
  return sorted;
}

}  // namespace tarnel
