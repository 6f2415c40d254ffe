// The constancy entry point, its partial state and the aggregate's hooks.
#include <fmt/format.h>

#include "../../stats_util.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"

namespace tarnel {

using namespace aggregate_fn_detail;

namespace {

// Decides whether all rows of an array hold the same value, with null counting as a value of its
// own. is_constant tries cheap answers first (cached statistic, length, encoding, validity, equal
// bounds) and falls back to an accumulator, storing nearly every verdict it reaches. The
// accumulator reduces each chunk to one representative value, or to a plain false, and
// IsConstantState compares representatives across chunks. Nested kernels call is_constant again on
// their children, so entry point and kernels are mutually recursive.
const FieldNames& partial_names() {
  static const FieldNames names{"is_constant", "value"};
  return names;
}

void store(const ArrayRef& array, bool value) {
  store_exact(array, Stat::IsConstant, Scalar::boolean(value, Nullability::NonNullable));
}

}  // namespace

// The struct has three meanings: null for no rows seen, a false flag for not constant, and a true
// flag with the shared value. The value is nullable even for non-nullable input, because a false
// verdict carries a null there.
DType is_constant_partial_dtype(const DType& dtype) {
  return DType::struct_(
      StructFields::from_dtypes(partial_names(), {DType::boolean(Nullability::NonNullable), dtype.as_nullable()}),
      Nullability::Nullable);
}

TarnelResult<Scalar> is_constant_partial(const ArrayRef& array, bool is_constant, ExecutionCtx& ctx) {
  const DType partial = is_constant_partial_dtype(array.dtype());
  if (!is_constant) {
    return Scalar::struct_(partial, {Scalar::boolean(false, Nullability::NonNullable),
                                     Scalar::null(array.dtype().as_nullable())});
  }
  // There is no row 0 to read, and a null partial leaves the other side of a merge unchanged.
  if (array.is_empty()) return Scalar::null(partial);
  TN_ASSIGN_OR_RETURN(Scalar first, array.scalar_at(0, ctx));
  return Scalar::struct_(partial, {Scalar::boolean(true, Nullability::NonNullable), std::move(first).into_nullable()});
}

// The first value becomes the reference and later ones are only compared with it. Observing 5, 5,
// 6 keeps 5 as the reference and clears the flag at 6; after that, calls return at once.
void IsConstantState::observe(Scalar value) {
  if (!is_constant) return;
  if (!first) {
    first = std::move(value);
    return;
  }
  // Types equal ignoring nullability, then both null or equal values.
  if (!(*first == value)) is_constant = false;
}

// ---- Kernels -----------------------------------------------------------------------------------

bool bool_is_constant(const BoolArray& array) {
  // Looks at the bits only, so the caller must have dealt with nulls. With 8 rows, 0 or 8 set bits
  // mean constant, while 3 do not.
  const uint64_t set = array.bit_view().true_count();
  return set == 0 || set == array.len();
}

// Rows are equal exactly when each field is constant by itself. Going through is_constant lets a
// field use its own cached statistic and handles nulls inside the field, which the struct's
// validity says nothing about. A struct without fields is constant.
TarnelResult<bool> struct_is_constant(const StructArray& array, ExecutionCtx& ctx) {
  for (const ArrayRef& field : array.fields()) {
    TN_ASSIGN_OR_RETURN(bool constant, is_constant(field, ctx));
    if (!constant) return false;
  }
  return true;
}

TarnelResult<bool> extension_is_constant(const ExtensionArray& array, ExecutionCtx& ctx) {
  return is_constant(array.storage(), ctx);
}

// ---- The aggregate -----------------------------------------------------------------------------

namespace {

// Whether all values of a canonical chunk without nulls, of two or more rows, are equal.
TarnelResult<bool> canonical_is_constant(Canonical canonical, ExecutionCtx& ctx) {
  switch (canonical.kind()) {
    case CanonicalKind::Bool:
      return bool_is_constant(std::move(canonical).into_bool());
    case CanonicalKind::Primitive:
      return primitive_is_constant(std::move(canonical).into_primitive());
    case CanonicalKind::Decimal:
      return decimal_is_constant(canonical.array());
    case CanonicalKind::VarBinView:
      return varbinview_is_constant(std::move(canonical).into_varbinview());
    case CanonicalKind::List:
      return listview_is_constant(canonical.array(), ctx);
    case CanonicalKind::FixedSizeList:
      return fixed_size_list_is_constant(canonical.array(), ctx);
    case CanonicalKind::Struct:
      return struct_is_constant(std::move(canonical).into_struct(), ctx);
    case CanonicalKind::Extension:
      return extension_is_constant(std::move(canonical).into_extension(), ctx);
    case CanonicalKind::Variant:
      return TarnelError::other("Variant arrays don't support IsConstant");
    default:
      return TarnelError::not_implemented("is_constant", std::string(canonical_kind_name(canonical.kind())));
  }
}

}  // namespace

Id IsConstantAggregate::id() {
  static constinit IdCell cell{"tarnel.is_constant"};
  return Id::intern_static(cell);
}

std::optional<DType> IsConstantAggregate::return_dtype(const Options&, const DType& input) {
  if (input.is_null() || input.is_variant()) return std::nullopt;
  return DType::boolean(Nullability::NonNullable);
}

std::optional<DType> IsConstantAggregate::partial_dtype(const Options&, const DType& input) {
  if (input.is_null() || input.is_variant()) return std::nullopt;
  return is_constant_partial_dtype(input);
}

TarnelResult<void> IsConstantAggregate::merge_partial(State& state, Scalar partial) {
  // A null partial comes from a side without rows and must not change the verdict. A verdict that
  // is already false can't be undone.
  if (!state.is_constant || partial.is_null()) return ok();
  const StructScalar fields = partial.as_struct();
  std::optional<Scalar> flag = fields.field_by_idx(0);
  // Anything but a present, true boolean counts as not constant, and the value beside it is then
  // ignored.
  if (!flag || !flag->dtype().is_boolean() || flag->as_bool().value() != std::optional<bool>(true)) {
    state.is_constant = false;
    return ok();
  }
  // Two sides may each be constant and still differ: merging {true, 5} with {true, 7} ends in
  // false here.
  if (std::optional<Scalar> value = fields.field_by_idx(1)) state.observe(std::move(*value));
  return ok();
}

TarnelResult<void> IsConstantAggregate::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  if (!state.is_constant) return ok();
  const ArrayRef& array = chunk.array();
  if (chunk.is_constant()) {
    // Its scalar stands for every row, whatever the length.
    state.observe(Scalar(array.data<Constant>().scalar).into_nullable());
    return ok();
  }
  if (array.is_empty()) return ok();
  TN_ASSIGN_OR_RETURN(bool all_invalid, array.all_invalid(ctx));
  if (all_invalid) {
    // Null is observed like any other value, so an all-null chunk followed by a chunk of fives is
    // not constant, while two all-null chunks are.
    state.observe(Scalar::null(state.dtype.as_nullable()));
    return ok();
  }
  TN_ASSIGN_OR_RETURN(bool all_valid, array.all_valid(ctx));
  // All-null chunks have returned above, so this chunk mixes nulls and values. The kernels below
  // rely on this exit, since they compare stored values without looking at the chunk's validity.
  if (!all_valid) {
    state.is_constant = false;
    return ok();
  }
  // A single row is constant by itself and needs no kernel, only the observation below.
  if (array.len() > 1) {
    TN_ASSIGN_OR_RETURN(
        bool constant,
        canonical_is_constant(tarnel_expect(chunk.canonical(), "a columnar chunk that is not constant is canonical"),
                              ctx));
    if (!constant) {
      state.is_constant = false;
      return ok();
    }
  }
  // The chunk is known to be uniform here, so row 0 stands for all of it when compared with
  // earlier chunks.
  TN_ASSIGN_OR_RETURN(Scalar first, array.scalar_at(0, ctx));
  state.observe(std::move(first).into_nullable());
  return ok();
}

TarnelResult<Scalar> IsConstantAggregate::partial_scalar(const State& state) {
  const DType partial = is_constant_partial_dtype(state.dtype);
  const DType nullable = state.dtype.as_nullable();
  if (!state.first) {
    // A verdict reached without a value (a chunk mixing nulls and values) must survive the merge.
    if (state.is_constant) return Scalar::null(partial);
    return Scalar::struct_(partial, {Scalar::boolean(false, Nullability::NonNullable), Scalar::null(nullable)});
  }
  // The cast gives the value exactly the field type declared in the partial struct, whatever
  // nullability the observed scalar had.
  TN_ASSIGN_OR_RETURN(Scalar value, state.first->cast(nullable));
  return Scalar::struct_(partial, {Scalar::boolean(state.is_constant, Nullability::NonNullable), std::move(value)});
}

// Without an observed value the answer is false, so empty input is not constant, in line with
// is_constant.
TarnelResult<Scalar> IsConstantAggregate::final_scalar(const State& state) {
  return Scalar::boolean(state.first.has_value() && state.is_constant, Nullability::NonNullable);
}

TarnelResult<std::optional<std::vector<uint8_t>>> IsConstantAggregate::serialize_options(const Options&) {
  // A writer asking for it gets an error to report, never a stop.
  return TarnelError::other("not implemented: IsConstant is not yet serializable");
}

TarnelResult<AggregateFnRef> IsConstantAggregate::deserialize(std::span<const uint8_t>, const TarnelSession&) {
  return aggregate_fn_not_deserializable(id());
}

// ---- The entry point ---------------------------------------------------------------------------

TarnelResult<bool> is_constant(const ArrayRef& array, ExecutionCtx& ctx) {
  if (std::optional<Scalar> cached = exact_stat(array, Stat::IsConstant)) {
    TarnelResult<bool> value = cached->try_into_bool();
    if (value.ok()) return *value;
    // A cached value that is not a boolean does not answer; it is recomputed and replaced.
  }
  // Tested before the one-row and all-null shortcuts, which would otherwise be asked about an
  // array without rows. This answer is not stored.
  if (array.is_empty()) return false;
  if (array.len() == 1 || array.is<Constant>() || array.is<Null>()) {
    store(array, true);
    return true;
  }
  TN_ASSIGN_OR_RETURN(bool all_invalid, array.all_invalid(ctx));
  if (all_invalid) {
    store(array, true);
    return true;
  }
  TN_ASSIGN_OR_RETURN(bool all_valid, array.all_valid(ctx));
  if (!all_valid) {
    store(array, false);
    return false;
  }
  // Equal exact bounds settle it, for floats only once no NaN is known to hide between them.
  std::optional<Scalar> min = exact_stat(array, Stat::Min);
  std::optional<Scalar> max = exact_stat(array, Stat::Max);
  // With no nulls left at this point, a minimum and maximum of 4 mean that every row is 4, and no
  // data has to be read.
  if (min && max && *min == *max) {
    bool nan_free = !array.dtype().is_float();
    if (!nan_free) {
      TN_ASSIGN_OR_RETURN(std::optional<uint64_t> nans, exact_stat_u64(array, Stat::NaNCount));
      // A missing NaN count compares unequal to 0, so floats with unknown NaN content go on to the
      // full scan.
      nan_free = nans == std::optional<uint64_t>(0);
    }
    if (nan_free) {
      store(array, true);
      return true;
    }
  }
  // The aggregate has no return type for these inputs, so no accumulator is requested for them.
  if (array.dtype().is_null() || array.dtype().is_variant()) return false;
  TN_ASSIGN_OR_RETURN(auto accumulator, try_new_accumulator<IsConstantAggregate>({}, array.dtype()));
  TN_TRY(accumulator->accumulate(array, ctx));
  TN_ASSIGN_OR_RETURN(Scalar result, accumulator->finish());
  const bool constant = result.as_bool().value().value_or(false);
  store(array, constant);
  return constant;
}

}  // namespace tarnel
