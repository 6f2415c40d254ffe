// The decimal cast entry: the reduce rule, the kernel and their registration.
#include "tarnel/array/arrays/decimal/decimal_cast.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include <cmath>
#include <fmt/format.h>

#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/compute/lane_kernels/scaled.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

// A source that is not decimal breaks a precondition of both cast functions, so this panics
// instead of returning an error they would have to pass on. decimal_cast_reduce calls it only once
// the target is known to be decimal, decimal_cast_execute before it looks at the target.
DecimalDType source_decimal(const ArrayRef& array) {
  if (!array.dtype().is_decimal()) [[unlikely]] {
    tarnel_panic(TarnelError::other(
        fmt::format("DecimalArray must have decimal dtype, got {}", to_debug_string(array.dtype()))));
  }
  return array.dtype().as_decimal();
}

// Each valid row becomes its stored integer times 10^-scale. With scale 2 the factor is 0.01, so a
// stored 12345 comes out as about 123.45; a negative scale gives a factor above 1.
Rewrite cast_to_f64(const ArrayRef& array, DecimalDType from, const DType& target, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(array.len(), ctx));
  // Has to come after the mask, because it moves validity away. A failed nullability change ends
  // the cast here, before any output is allocated.
  TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
  const uint64_t n = array.len();
  // With no valid row the stored values are not read at all, and zeros stand under the nulls.
  if (mask.all_false()) {
    return std::optional<ArrayRef>(
        PrimitiveArray::from_buffer_mut(BufferMut<double>::zeroed_aligned(n, Alignment(8)), std::move(cast))
            .into_array());
  }
  // One rounding in the conversion and one in the product: a multiplication
  // by the rounded factor, not a division by 10^scale.
  const double factor = std::pow(10.0, -static_cast<double>(from.scale()));
  const DecimalData& data = array.data<Decimal>();
  BufferMut<double> out = BufferMut<double>::zeroed_aligned(n, Alignment(8));
  match_each_decimal_type(data.values_type, [&]<class S>() {
    const Buffer<S> values = DecimalArray::buffer<S>(data);
    // The all-null case has returned above, so absent row bits mean that every row is valid and
    // the loop without a bitmap can run.
    if (const MaskValues* rows = mask.values()) {
      lane_kernels::scale_into_f64_masked<S>(values.as_slice(), rows->bit_buffer(), out.as_mut_slice(), factor);
    } else {
      lane_kernels::scale_into_f64<S>(values.as_slice(), out.as_mut_slice(), factor);
    }
  });
  return std::optional<ArrayRef>(PrimitiveArray::from_buffer_mut(std::move(out), std::move(cast)).into_array());
}

// Tries the cheapest route first: the same array, then the same value buffer under a new dtype,
// and only then a pass over the values.
Rewrite cast_to_decimal(const ArrayRef& array, DecimalDType from, const DType& target, ExecutionCtx& ctx) {
  if (array.dtype() == target) return std::optional<ArrayRef>(array);
  const DecimalDType to = target.as_decimal();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  // The nullability error comes before any value is looked at.
  TN_ASSIGN_OR_RETURN(Validity cast, Validity(validity).cast_nullability(target.nullability(), array.len(), ctx));
  const DecimalData& data = array.data<Decimal>();
  // Precision alone is not enough, the stored width must hold the target too. A decimal(5,2) kept
  // in i32 becomes decimal(9,2) on the same buffer, but decimal(12,2) exceeds the 9 digits i32 can
  // hold and goes through the value pass.
  if (to.scale() == from.scale() && to.precision() >= from.precision() &&
      decimal_type_holds_precision(data.values_type, to.precision())) {
    // Every stored value already fits the wider precision.
    return std::optional<ArrayRef>(
        DecimalArray::new_unchecked_from_byte_buffer(data.values, data.values_type, to, cast));
  }
  // Needs the source validity, which is why the nullability cast above worked on a copy. The mask
  // keeps values under null rows from failing the cast.
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(array.len(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef values, cast_decimal_values(array, from, to, std::move(cast), mask));
  return std::optional<ArrayRef>(std::move(values));
}

struct DecimalCast {
  using Encoding = Decimal;
  static constexpr std::string_view name = "Decimal";
  static Rewrite cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return decimal_cast_execute(array, target, ctx);
  }
};

}  // namespace

// Has no execution context, so it settles only casts that keep scale and precision and whose
// nullability can be decided without computing. In other cases it declines with an empty optional.
Rewrite decimal_cast_reduce(const ArrayRef& array, const DType& target) {
  if (!target.is_decimal()) return std::optional<ArrayRef>();
  const DecimalDType from = source_decimal(array);
  const DecimalDType to = target.as_decimal();
  if (to.scale() != from.scale() || to.precision() != from.precision()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), array.len()));
  if (!cast) return std::optional<ArrayRef>();
  const DecimalData& data = array.data<Decimal>();
  // The buffer keeps its width with no storage test: precision and scale are unchanged, so even
  // narrowed storage stays valid.
  return std::optional<ArrayRef>(
      DecimalArray::new_unchecked_from_byte_buffer(data.values, data.values_type, to, *cast));
}

// Targets other than F64 and decimal get an empty optional, not an error, so a cast to an integer
// type is declined here.
Rewrite decimal_cast_execute(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  const DecimalDType from = source_decimal(array);
  if (target.is_primitive() && target.as_ptype() == PType::F64) return cast_to_f64(array, from, target, ctx);
  if (target.is_decimal()) return cast_to_decimal(array, from, target, ctx);
  return std::optional<ArrayRef>();
}

void register_decimal_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), Decimal::id(),
                        registered_execute_parent_kernel<Decimal, CastExecuteAdaptor<DecimalCast>>());
}

}  // namespace tarnel
