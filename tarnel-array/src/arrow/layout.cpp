/*
 * Maps a type id to the number of buffers its node carries, and tells whether the first of them is
 * a validity bitmap.
 */
#include "layout.hpp"

namespace tarnel::arrow::detail {

BufferCount buffer_count(const DataType& type) {
  switch (type.id()) {
    case TypeId::Null:
    case TypeId::RunEndEncoded: return {0, false};
    case TypeId::FixedSizeList:
    case TypeId::Struct: return {1, false};
    // A sparse union has only its type ids; a dense one adds an offsets buffer.
    case TypeId::Union: return {type.union_mode() == UnionMode::Sparse ? 1 : 2, false};
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::ListView:
    case TypeId::LargeListView: return {3, false};
    case TypeId::BinaryView:
    case TypeId::Utf8View: return {3, true};
    default: return {2, false};  // validity and values, offsets or indices
  }
}

bool has_validity_buffer(TypeId id) {
  return id != TypeId::Null && id != TypeId::Union && id != TypeId::RunEndEncoded;
}

}  // namespace tarnel::arrow::detail
