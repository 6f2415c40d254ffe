// Take: the patches of the rows the codes name; a null code over a non-null
// fill value becomes a null patch, so the row reads null and not the fill.
#include <type_traits>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

namespace {

struct SparseTake {
  using Encoding = Sparse;
  static constexpr std::string_view name = "Sparse";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, SparseArray::from_array(values)->take(codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

// Codes that name no row are an error, as in any other take: the patch
// search alone would read them as unpatched rows and answer the fill value.
TarnelResult<void> check_codes(const ArrayRef& codes, uint64_t len, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, codes.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(codes.len(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(codes, ctx));
  if (!ptype_is_int(primitive.ptype())) {
    return TarnelError::other(fmt::format("Unsupported ptype {}", primitive.ptype()));
  }
  return match_each_integer_ptype(primitive.ptype(), [&]<class I>() -> TarnelResult<void> {
    const std::span<const I> at = primitive.as_slice<I>();
    const MaskValues* partial = valid.values();
    for (size_t p = 0; p < at.size(); ++p) {
      if (valid.all_false() || (partial != nullptr && !partial->bit_buffer().value(p))) continue;
      const uint64_t k = std::is_signed_v<I> ? static_cast<uint64_t>(static_cast<int64_t>(at[p]))
                                             : static_cast<uint64_t>(at[p]);
      if (k >= len) return TarnelError::out_of_bounds(k, 0, len);
    }
    return ok();
  });
}

}  // namespace

TarnelResult<ArrayRef> SparseArray::take(const ArrayRef& codes, ExecutionCtx& ctx) const {
  TN_TRY(check_codes(codes, len(), ctx));
  const DType result = array_.dtype().union_nullability(codes.dtype().nullability());
  const Patches own = patches();
  std::optional<Patches> taken;
  if (fill_value().is_null()) {
    TN_ASSIGN_OR_RETURN(taken, own.take(codes, ctx));
  } else {
    TN_ASSIGN_OR_RETURN(taken, own.take_including_nulls(codes, ctx));
  }
  TN_ASSIGN_OR_RETURN(Scalar fill, fill_value().cast(result));
  if (!taken) return ConstantArray::make(std::move(fill), codes.len());
  if (taken->num_patches() == taken->array_len()) return taken->values();
  return try_new_from_patches(*taken, std::move(fill));
}

void register_sparse_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Sparse::id(), execute_parent_kernel<TakeExecuteAdaptor<SparseTake>>());
}

}  // namespace tarnel
