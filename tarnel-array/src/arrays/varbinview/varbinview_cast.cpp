// Casts of view arrays to another nullability and between text and bytes:
// the views and data buffers are shared, only the dtype and the validity
// change. Text is always bytes; bytes become text only where every valid
// row is UTF-8.
#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

namespace {

bool text_and_bytes(const DType& from, const DType& to) {
  return (from.is_utf8() && to.is_binary()) || (from.is_binary() && to.is_utf8());
}

TarnelResult<void> check_text(const VarBinViewArray& array, const DType& target, const Validity& validity,
                              ExecutionCtx& ctx) {
  std::vector<ByteBuffer> host;
  host.reserve(array.buffers()->size());
  for (const BufferHandle& buffer : *array.buffers()) {
    const ByteBuffer* bytes = buffer.as_host();
    if (bytes == nullptr) return TarnelError::other("VarBinViewArray cast to text needs its buffers in host memory");
    host.push_back(*bytes);
  }
  return VarBinViewData::validate(array.views(), host, target, validity, ctx);
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> VarBinViewArray::cast(const DType& target, ExecutionCtx& ctx) const {
  if (target == dtype()) return std::optional<ArrayRef>(array_);
  const bool retyped = text_and_bytes(dtype(), target);
  if (!retyped && !dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>{};
  TN_ASSIGN_OR_RETURN(Validity cast, validity().cast_nullability(target.nullability(), len(), ctx));
  if (retyped && target.is_utf8()) TN_TRY(check_text(*this, target, cast, ctx));
  return std::optional<ArrayRef>(new_handle_unchecked(views_handle(), buffers(), target, std::move(cast)).into_array());
}

TarnelResult<std::optional<ArrayRef>> VarBinViewArray::cast_reduce(const DType& target) const {
  if (target == dtype()) return std::optional<ArrayRef>(array_);
  if (!dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>{};
  const Nullability n = target.nullability();
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast, validity().reduce_cast_nullability(n, len()));
  if (!cast) return std::optional<ArrayRef>{};
  return std::optional<ArrayRef>(
      new_handle_unchecked(views_handle(), buffers(), dtype().with_nullability(n), std::move(*cast)).into_array());
}

}  // namespace tarnel
