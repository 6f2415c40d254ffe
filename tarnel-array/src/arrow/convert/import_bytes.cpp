// Variable-length Arrow arrays: offsets or views and the data bytes, all
// shared with the producer. The import checked every offset and view.

#include "import_buffers.hpp"
#include "importers.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

namespace {

// Any id outside the three text ones becomes binary, so callers must pass only byte-like types.
DType byte_dtype(TypeId id, bool nullable) {
  const Nullability n = nullable ? Nullability::Nullable : Nullability::NonNullable;
  const bool text = id == TypeId::Utf8 || id == TypeId::LargeUtf8 || id == TypeId::Utf8View;
  return text ? DType::utf8(n) : DType::binary(n);
}

}  // namespace

TarnelResult<ArrayRef> import_varbin(const ImportedArray& a, bool nullable) {
  const TypeId id = a.data_type().id();
  const bool large = id == TypeId::LargeBinary || id == TypeId::LargeUtf8;
  // n rows are bounded by n + 1 offsets, so a sliced node with offset 4 and length 2 reads offsets
  // 4, 5 and 6. Their values are kept as they are and not rebased to zero.
  TN_ASSIGN_OR_RETURN(ArrayRef offsets, imported_integers(a, 1, large ? PType::I64 : PType::I32,
                                                          static_cast<uint64_t>(a.length()) + 1));
  // The data buffer is taken whole because the offsets still count from its first byte; cutting it
  // to the node's rows would shift every value. An alignment of 1 holds for any address, so
  // nothing is copied.
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, imported_bytes(a, 2, 0, a.buffer(2).len, 1));
  TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
  return VarBinArray::new_unchecked(std::move(offsets), BufferHandle(std::move(bytes)), byte_dtype(id, nullable),
                                    std::move(validity))
      .into_array();
}

TarnelResult<ArrayRef> import_views(const ImportedArray& a, bool nullable) {
  // Each view takes 16 bytes: offset 2 and length 3 give bytes 32 up to 80. A start that is not on
  // a multiple of 16 makes imported_bytes copy the views, while the data buffers stay shared.
  TN_ASSIGN_OR_RETURN(ByteBuffer view_bytes, imported_bytes(a, 1, static_cast<uint64_t>(a.offset()) * 16,
                                                            static_cast<uint64_t>(a.length()) * 16, 16));
  std::vector<ByteBuffer> data;
  // Five buffers give two data buffers, at indices 2 and 3.
  const size_t ndata = a.num_buffers() - 3;  // validity, views, ..., data sizes
  data.reserve(ndata);
  // Views name their data buffer by position, so the order must be kept and an empty buffer must
  // still take its place.
  for (size_t i = 0; i < ndata; ++i) {
    TN_ASSIGN_OR_RETURN(ByteBuffer bytes, imported_bytes(a, 2 + i, 0, a.buffer(2 + i).len, 1));
    data.push_back(std::move(bytes));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
  return VarBinViewArray::new_unchecked(Buffer<BinaryView>::from_byte_buffer(std::move(view_bytes)), std::move(data),
                                        byte_dtype(a.data_type().id(), nullable), std::move(validity))
      .into_array();
}

}  // namespace tarnel::arrow_detail
