/*
 * Retypes a view array between text and bytes by giving it a new type and validity over the same
 * views and data. A pair of types or an encoding it does not handle yields an empty answer, not an
 * error, which leaves the caller free to report its own failure. Only bytes becoming text have
 * their contents checked.
 */
#include "text_bytes_cast.hpp"

#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

namespace {

bool text_or_bytes(const DType& dtype) { return dtype.is_utf8() || dtype.is_binary(); }

// The validation reads the bytes in host memory.
TarnelResult<std::vector<ByteBuffer>> host_buffers(const VarBinViewArray& views) {
  std::vector<ByteBuffer> host;
  host.reserve(views.buffers()->size());
  for (const BufferHandle& buffer : *views.buffers()) {
    const ByteBuffer* bytes = buffer.as_host();
    if (bytes == nullptr) return TarnelError::other("A cast of bytes to text needs its buffers in host memory");
    host.push_back(*bytes);
  }
  return host;
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> cast_text_bytes(const DType& target, const ArrayRef& input, ExecutionCtx& ctx) {
  if (!text_or_bytes(target) || !text_or_bytes(input.dtype())) return std::optional<ArrayRef>{};
  const std::optional<VarBinViewArray> views = VarBinViewArray::from_array(input);
  if (!views) return std::optional<ArrayRef>{};
  // The validity is adapted before the contents are checked because the check takes it as an
  // argument; if it cannot take the target's nullability, the cast ends here.
  TN_ASSIGN_OR_RETURN(Validity validity, views->validity().cast_nullability(target.nullability(), views->len(), ctx));
  if (target.is_utf8() && !input.dtype().is_utf8()) {
    TN_ASSIGN_OR_RETURN(std::vector<ByteBuffer> host, host_buffers(*views));
    TN_TRY(VarBinViewData::validate(views->views(), host, target, validity, ctx));
  }
  // The unchecked constructor relies on the validation above, so that step must stay ahead of it.
  return std::optional<ArrayRef>(
      VarBinViewArray::new_handle_unchecked(views->views_handle(), views->buffers(), target, std::move(validity))
          .into_array());
}

}  // namespace tarnel
