// Reading some rows of an ALP node by parts: the node holds no buffers, so
// the rows need only its encoded child's same rows and the metadata as it
// is. A node with patches is read whole: its patch children are not row
// aligned, so the hook names no type for them.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "alp_registration.hpp"
#include "tarnel/alp/alp.hpp"

namespace tarnel::alp {

namespace {

TarnelResult<DType> encoded_dtype(const DType& dtype, size_t index) {
  if (index != 0) return TarnelError::other("ALP patches are not fetched by rows");
  if (!dtype.is_primitive() || (dtype.as_ptype() != PType::F32 && dtype.as_ptype() != PType::F64)) {
    return TarnelError::mismatched_types("f32 or f64", fmt::format("{}", dtype));
  }
  return DType::primitive(dtype.as_ptype() == PType::F32 ? PType::I32 : PType::I64, dtype.nullability());
}

TarnelResult<std::vector<BufferRange>> no_ranges(const RowFetchInput&, size_t, std::span<const BufferHandle>) {
  return std::vector<BufferRange>{};
}

TarnelResult<RowFetchParts> same_metadata(const RowFetchInput& node, std::span<const BufferHandle>) {
  if (!node.buffer_lengths.empty()) return TarnelError::other("ALPArray expects 0 buffers");
  return RowFetchParts{std::vector<uint8_t>(node.metadata.begin(), node.metadata.end()), {}};
}

constinit const RowFetchHook kALPRowFetch{"ALPRowFetch", &encoded_dtype, &no_ranges, &same_metadata};

}  // namespace

void register_alp_row_fetch(const EncodingTables& tables) { tables.row_fetch(ALP::id(), kALPRowFetch); }

}  // namespace tarnel::alp
