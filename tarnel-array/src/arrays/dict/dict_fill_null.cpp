#include "tarnel/array/arrays/dict/dict_fill_null.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp"

namespace tarnel {

namespace {

// The first position of `values` equal to `fill`. A null value may match on
// its stored bits; it is filled with the fill value anyway.
TarnelResult<std::optional<uint64_t>> position_of(const ArrayRef& values, const Scalar& fill, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef equal, binary_array(values, ConstantArray::make(fill, values.len()), Operator::Eq));
  TN_ASSIGN_OR_RETURN(BoolArray bits, to_bool(std::move(equal), ctx));
  const BitBuffer buffer = bits.bit_buffer();
  for (uint64_t i : buffer.set_indices()) return std::optional<uint64_t>(i);
  return std::optional<uint64_t>();
}

// `code` in the codes' integer type, non-nullable; none when that type cannot hold it.
std::optional<Scalar> code_scalar(const ArrayRef& codes, uint64_t code) {
  TarnelResult<Scalar> cast = Scalar::primitive<uint64_t>(code, Nullability::NonNullable)
                                  .cast(codes.dtype().with_nullability(Nullability::NonNullable));
  if (!cast) return std::nullopt;
  return std::move(cast).value();
}

struct DictFillNull {
  using Encoding = Dict;
  static constexpr std::string_view name = "Dict";
  static TarnelResult<std::optional<ArrayRef>> fill_null(const ArrayRef& array, const Scalar& fill,
                                                         ExecutionCtx& ctx) {
    return dict_fill_null(array, fill, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> dict_fill_null(const ArrayRef& dict, const Scalar& fill, ExecutionCtx& ctx) {
  const DictArray view = *DictArray::from_array(dict);
  const ArrayRef& codes = view.codes();
  const ArrayRef& values = view.values();
  const TarnelSession* session = &ctx.session();
  TN_ASSIGN_OR_RETURN(std::optional<uint64_t> found, position_of(values, fill, ctx));
  // A fill value that no code can name (none of the values, or a position
  // past the codes' type) fills the decoded column instead.
  std::optional<Scalar> code = found ? code_scalar(codes, *found) : std::nullopt;
  if (!code) {
    TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(dict, ctx));
    TN_ASSIGN_OR_RETURN(ArrayRef filled, fill_null_array(std::move(canonical), fill, session));
    return std::optional<ArrayRef>(std::move(filled));
  }
  // Null rows now point at a value equal to the fill value.
  TN_ASSIGN_OR_RETURN(ArrayRef new_codes, fill_null_array(codes, std::move(*code), session));
  TN_ASSIGN_OR_RETURN(ArrayRef new_values, fill_null_array(values, fill, session));
  return std::optional<ArrayRef>(DictArray::new_with_all_values_referenced(
      DictArray::new_unchecked(std::move(new_codes), std::move(new_values)), view.all_values_referenced()));
}

void register_dict_fill_null(const EncodingTables& tables) {
  tables.execute_parent(FillNullFn::id(), Dict::id(),
                        registered_execute_parent_kernel<Dict, FillNullExecuteAdaptor<DictFillNull>>());
}

}  // namespace tarnel
