// The min_max state's fold of one columnar chunk, by the chunk's form.
#include "aggregate_fn/stats_util.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// false < true: the minimum is true only when every valid value is.
TarnelResult<void> min_max_bool(MinMaxState& state, const BoolArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(array.validity(), array.len(), ctx));
  if (valid.all_false() || array.len() == 0) return ok();
  const BitBuffer bits = array.bit_buffer();
  uint64_t valid_count = 0;
  uint64_t true_count = 0;
  if (valid.all_true()) {
    valid_count = array.len();
    true_count = bits.true_count();
  } else {
    for (const MaskSlice& run : valid.values()->slices()) {
      valid_count += run.second - run.first;
      true_count += bits.true_count_range(run.first, run.second);
    }
  }
  state.merge(MinMaxResult{Scalar::boolean(true_count == valid_count, Nullability::NonNullable),
                           Scalar::boolean(true_count > 0, Nullability::NonNullable)});
  return ok();
}

// The storage's extremes (cached on the storage), wrapped in the extension type.
// NaNs of the storage are skipped whatever the state asks: wrapped in the
// extension type a NaN is no longer seen as one, and would not order.
TarnelResult<void> min_max_extension(MinMaxState& state, const ExtensionArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> storage, min_max(array.storage(), ctx, /*skip_nans=*/true));
  if (!storage) return ok();
  const DType target = state.dtype.as_nonnullable();
  TN_ASSIGN_OR_RETURN(Scalar min, storage->min.cast(target));
  TN_ASSIGN_OR_RETURN(Scalar max, storage->max.cast(target));
  state.merge(MinMaxResult{std::move(min), std::move(max)});
  return ok();
}

}  // namespace

TarnelResult<void> min_max_columnar(MinMaxState& state, const Columnar& chunk, ExecutionCtx& ctx) {
  const ArrayRef& array = chunk.array();
  if (chunk.is_constant()) {
    const Scalar& scalar = array.data<Constant>().scalar;
    if (scalar.is_null() || array.is_empty()) return ok();
    TN_ASSIGN_OR_RETURN(Scalar value, scalar.cast(state.dtype.as_nonnullable()));
    state.merge(MinMaxResult{value, value});
    return ok();
  }
  Canonical canonical = tarnel_expect(chunk.canonical(), "a columnar chunk that is not constant is canonical");
  switch (canonical.kind()) {
    case CanonicalKind::Null:
      return ok();
    case CanonicalKind::Bool:
      return min_max_bool(state, std::move(canonical).into_bool(), ctx);
    case CanonicalKind::Primitive:
      return min_max_primitive(state, std::move(canonical).into_primitive(), ctx);
    case CanonicalKind::Decimal:
      return min_max_decimal(state, canonical.array(), ctx);
    case CanonicalKind::VarBinView:
      return min_max_varbinview(state, std::move(canonical).into_varbinview(), ctx);
    case CanonicalKind::Extension:
      return min_max_extension(state, std::move(canonical).into_extension(), ctx);
    default:
      // Also when empty: whether a form is accepted does not depend on its rows.
      return TarnelError::other(fmt::format("Unsupported canonical type for min_max: {}", canonical.array().dtype()));
  }
}

}  // namespace tarnel
