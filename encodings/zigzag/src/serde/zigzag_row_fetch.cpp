// Some rows of a zig-zag node: the node holds only its encoded child, which
// is fetched for the same rows.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {

namespace {

TarnelResult<DType> encoded_child(const DType& dtype, size_t index) {
  if (index != 0) return TarnelError::other(fmt::format("A zig-zag node has no child {}", index));
  if (!dtype.is_primitive() || !ptype_is_signed_int(dtype.as_ptype())) {
    return TarnelError::other(fmt::format("A zig-zag node of {} is not of a signed integer type", dtype));
  }
  return DType::primitive(ptype_to_unsigned(dtype.as_ptype()), dtype.nullability());
}

constexpr RowFetchHook kZigZagRowFetch{"ZigZag", encoded_child, row_fetch::no_buffers, row_fetch::same_metadata};

}  // namespace

void register_zigzag_row_fetch(const EncodingTables& tables) { tables.row_fetch(ZigZag::id(), kZigZagRowFetch); }

}  // namespace tarnel::zigzag
