// Nullability casts and masks of offset arrays: only the dtype and the
// validity change; the result shares the offsets and the bytes. It is built
// through the validating constructor, so an array that came from an
// unchecked build (invalid UTF-8 included) does not pass through unnoticed.
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> VarBinArray::cast(const DType& target, ExecutionCtx& ctx) const {
  if (!dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>{};
  const Nullability n = target.nullability();
  TN_ASSIGN_OR_RETURN(Validity cast, validity().cast_nullability(n, len(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef rebuilt, rebuild(dtype().with_nullability(n), std::move(cast), ctx));
  return std::optional<ArrayRef>(std::move(rebuilt));
}

TarnelResult<std::optional<ArrayRef>> VarBinArray::reduce_cast(const DType& target) const {
  if (!dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>{};
  const Nullability n = target.nullability();
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast, validity().reduce_cast_nullability(n, len()));
  if (!cast) return std::optional<ArrayRef>{};
  // A rule takes no context: the library's session runs the checks.
  ExecutionCtx ctx(array_library_session());
  TN_ASSIGN_OR_RETURN(ArrayRef rebuilt, rebuild(dtype().with_nullability(n), std::move(*cast), ctx));
  return std::optional<ArrayRef>(std::move(rebuilt));
}

TarnelResult<ArrayRef> VarBinArray::rebuild(DType dtype, Validity validity, ExecutionCtx& ctx) const {
  const ArrayRef& offsets = this->offsets();
  const ByteBuffer& bytes = this->bytes().expect_host();
  TN_ASSIGN_OR_RETURN(VarBinArray rebuilt,
                      try_new(offsets, BufferHandle(bytes), std::move(dtype), std::move(validity), ctx));
  return std::move(rebuilt).into_array();
}

TarnelResult<ArrayRef> VarBinArray::mask(const ArrayRef& mask) const {
  // Both parts are taken before the validity is read.
  const ArrayRef& offsets = this->offsets();
  const ByteBuffer& bytes = this->bytes().expect_host();
  DType nullable = dtype().as_nullable();
  TN_ASSIGN_OR_RETURN(Validity combined, validity_masked_by(validity(), mask));
  ExecutionCtx ctx(array_library_session());
  TN_ASSIGN_OR_RETURN(VarBinArray masked,
                      try_new(offsets, BufferHandle(bytes), std::move(nullable), std::move(combined), ctx));
  return std::move(masked).into_array();
}

}  // namespace tarnel
