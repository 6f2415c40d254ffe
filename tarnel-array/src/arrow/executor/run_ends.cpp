/*
 * Narrows 64-bit run ends to the signed integer type an Arrow run-end array asks for, after
 * checking that they fit, and wraps the packed bytes in a node without nulls.
 */
#include "run_ends.hpp"

#include <limits>

#include <fmt/format.h>

#include "export_common.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

namespace {

TarnelResult<int64_t> capacity_of(const arrow::DataType& ends) {
  switch (ends.id()) {
    case TypeId::Int16: return int64_t{std::numeric_limits<int16_t>::max()};
    case TypeId::Int32: return int64_t{std::numeric_limits<int32_t>::max()};
    case TypeId::Int64: return std::numeric_limits<int64_t>::max();
    default: return unsupported_run_ends(ends);
  }
}

}  // namespace

TarnelError unsupported_run_ends(const arrow::DataType& type) {
  return TarnelError::other(fmt::format("Unsupported run-end index type: {}", to_debug_string(type)));
}

TarnelResult<arrow::ExportedArray> run_ends(const arrow::DataType& type, std::span<const uint64_t> ends) {
  TN_ASSIGN_OR_RETURN(int64_t capacity, capacity_of(type));
  // Looking at the last end is enough as long as the ends ascend, which callers must keep to. For
  // Int16, a last end of 40000 exceeds 32767 and fails; no ends at all pass and give an empty
  // node.
  if (!ends.empty() && ends.back() > static_cast<uint64_t>(capacity))
    return TarnelError::other(fmt::format("Array length {} exceeds run-end index capacity", ends.back()));
  // The dereference relies on capacity_of having already turned away every type but Int16, Int32
  // and Int64.
  const PType ptype = *ptype_of_arrow(type.id());
  const uint64_t width = ptype_byte_width(ptype);
  ByteBufferMut bytes = ByteBufferMut::with_capacity_aligned(ends.size() * width, Alignment(width));
  for (const uint64_t e : ends) {
    // The cast keeps the value because the capacity check bounds it. An end of 300 written as
    // Int16 becomes the bytes 0x2C 0x01.
    const auto v = static_cast<int64_t>(e);
    bytes.extend_from_slice(std::span(reinterpret_cast<const uint8_t*>(&v), width));  // little-endian low bytes
  }
  return arrow::ExportedArray{type, node(ends.size(), NullBuffer{}, {std::move(bytes).freeze()})};
}

}  // namespace tarnel::arrow_detail
