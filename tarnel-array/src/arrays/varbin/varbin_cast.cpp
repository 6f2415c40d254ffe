// Nullability casts and masks of offset arrays: only the dtype and the
// validity change; the result shares the offsets and the bytes. Those were
// checked when this array was built and a validity makes no row's bytes
// wrong, so only the new validity is checked: nothing is read (a lazy
// validity stays unexecuted).
#include "varbin_offsets.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> VarBinArray::cast(const DType& target, ExecutionCtx& ctx) const {
  if (!dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>{};
  const Nullability n = target.nullability();
  TN_ASSIGN_OR_RETURN(Validity cast, validity().cast_nullability(n, len(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef rebuilt, rebuild(dtype().with_nullability(n), std::move(cast)));
  return std::optional<ArrayRef>(std::move(rebuilt));
}

TarnelResult<std::optional<ArrayRef>> VarBinArray::reduce_cast(const DType& target) const {
  if (!dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>{};
  const Nullability n = target.nullability();
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast, validity().reduce_cast_nullability(n, len()));
  if (!cast) return std::optional<ArrayRef>{};
  TN_ASSIGN_OR_RETURN(ArrayRef rebuilt, rebuild(dtype().with_nullability(n), std::move(*cast)));
  return std::optional<ArrayRef>(std::move(rebuilt));
}

TarnelResult<ArrayRef> VarBinArray::rebuild(DType dtype, Validity validity) const {
  const ArrayRef& offsets = this->offsets();
  const ByteBuffer& bytes = this->bytes().expect_host();
  TN_TRY(varbin_detail::check_validity(dtype, validity, len()));
  return new_unchecked(offsets, BufferHandle(bytes), std::move(dtype), std::move(validity)).into_array();
}

TarnelResult<ArrayRef> VarBinArray::mask(const ArrayRef& mask) const {
  DType nullable = dtype().as_nullable();
  TN_ASSIGN_OR_RETURN(Validity combined, validity_masked_by(validity(), mask));
  return rebuild(std::move(nullable), std::move(combined));
}

}  // namespace tarnel
