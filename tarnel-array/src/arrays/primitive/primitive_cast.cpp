// The primitive cast: validity first, then a reinterpretation of the buffer
// for equal widths of integers, else the pair kernel.
#include "tarnel/array/arrays/primitive/primitive_cast.hpp"

#include <fmt/format.h>

#include "primitive_cast_pair.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace primitive_cast {

namespace {

#define TN_CAST_TABLE_ENTRY(F, T) &cast_values<F, T>,
#define TN_CAST_TABLE_ROW(F) {TN_LANE_CAST_TARGETS(TN_CAST_TABLE_ENTRY, F)},
// Rows by source, columns by target, both in type-code order.
constexpr CastValuesFn kPairs[kPTypeCount][kPTypeCount] = {
    TN_CAST_TABLE_ROW(uint8_t) TN_CAST_TABLE_ROW(uint16_t) TN_CAST_TABLE_ROW(uint32_t) TN_CAST_TABLE_ROW(uint64_t)
        TN_CAST_TABLE_ROW(int8_t) TN_CAST_TABLE_ROW(int16_t) TN_CAST_TABLE_ROW(int32_t) TN_CAST_TABLE_ROW(int64_t)
            TN_CAST_TABLE_ROW(f16) TN_CAST_TABLE_ROW(float) TN_CAST_TABLE_ROW(double)};
#undef TN_CAST_TABLE_ROW
#undef TN_CAST_TABLE_ENTRY

bool same_width_ints(PType s, PType t) {
  return ptype_is_int(s) && ptype_is_int(t) && ptype_byte_width(s) == ptype_byte_width(t);
}

// Whether one of `values` has its top bit set. Out of line and by whole
// blocks, so that the loop vectorises.
template <class U>
[[gnu::noinline]] bool any_top_bit(std::span<const U> values) {
  constexpr size_t kBlock = 64;
  U any = 0;
  size_t i = 0;
  for (; i + kBlock <= values.size(); i += kBlock) {
    U block = 0;
    for (size_t k = 0; k < kBlock; ++k) block |= values[i + k];
    any |= block;
  }
  for (; i < values.size(); ++i) any |= values[i];
  return (any >> (8 * sizeof(U) - 1)) != 0;
}

// Whether the valid values keep their numbers read as the other integer type
// of their width: none may have its top bit set (negative as signed, beyond
// the signed maximum as unsigned). Every value is read, whatever the cached
// statistics claim: they may come from a file.
TarnelResult<bool> values_keep_their_numbers(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(array.len(), ctx));
  if (valid.all_false()) return true;
  const PrimitiveData& data = array.data<Primitive>();
  return match_each_integer_ptype(data.ptype, [&]<class I>() {
    using U = std::make_unsigned_t<I>;
    const std::span<const I> stored = PrimitiveArray::as_slice<I>(data).first(array.len());
    const std::span<const U> values(reinterpret_cast<const U*>(stored.data()), stored.size());
    if (valid.all_true()) return !any_top_bit(values);
    for (const MaskSlice& run : valid.values()->slices()) {
      if (any_top_bit(values.subspan(run.first, run.second - run.first))) return false;
    }
    return true;
  });
}

}  // namespace

}  // namespace primitive_cast

TarnelError cast_range_error(PType from, PType to) {
  return TarnelError::compute(
      fmt::format("Cannot cast {} to {} \u2014 value exceeds target range", ptype_name(from), ptype_name(to)));
}

TarnelError cast_reinterpret_range_error(PType from, PType to) {
  return TarnelError::compute(
      fmt::format("Cannot cast {} to {} \u2014 values exceed target range", ptype_name(from), ptype_name(to)));
}

TarnelResult<ArrayRef> cast_values(const ArrayRef& array, PType target, Validity validity, ExecutionCtx& ctx) {
  const PType source = array.data<Primitive>().ptype;
  return primitive_cast::kPairs[ptype_code(source)][ptype_code(target)](array, std::move(validity), ctx);
}

TarnelResult<std::optional<ArrayRef>> cast_primitive(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  if (!target.is_primitive()) return std::optional<ArrayRef>{};
  const PType s = array.data<Primitive>().ptype;
  const PType t = target.as_ptype();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
  if (s == t || primitive_cast::same_width_ints(s, t)) {
    if (s != t) {
      TN_ASSIGN_OR_RETURN(bool fits, primitive_cast::values_keep_their_numbers(array, ctx));
      if (!fits) return cast_reinterpret_range_error(s, t);
    }
    return std::optional<ArrayRef>(
        PrimitiveArray::new_from_buffer_handle(array.data<Primitive>().buffer, t, std::move(cast)).into_array());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef converted, cast_values(array, t, std::move(cast), ctx));
  return std::optional<ArrayRef>(std::move(converted));
}

TarnelResult<std::optional<ArrayRef>> cast_primitive_nullability(const ArrayRef& array, const DType& target) {
  if (!target.is_primitive()) return std::optional<ArrayRef>{};
  const PrimitiveData& data = array.data<Primitive>();
  if (target.as_ptype() != data.ptype) return std::optional<ArrayRef>{};
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), array.len()));
  if (!cast) return std::optional<ArrayRef>{};
  return std::optional<ArrayRef>(
      PrimitiveArray::new_from_buffer_handle(data.buffer, data.ptype, std::move(*cast)).into_array());
}

void register_primitive_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), Primitive::id(),
                        registered_execute_parent_kernel<Primitive, CastExecuteAdaptor<EncodingKernel<Primitive, &cast_primitive>>>());
}

}  // namespace tarnel
