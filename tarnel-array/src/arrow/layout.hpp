#pragma once
// How many buffers a node of each Arrow type has in the C data interface.

#include <cstdint>

#include "tarnel/array/arrow/data_type.hpp"

namespace tarnel::arrow::detail {

struct BufferCount {
  int64_t count;  // for view types: the fixed buffers (validity, views, data sizes)
  bool variadic;  // view types: any number of data buffers besides
};

BufferCount buffer_count(const DataType& type);

// Whether buffer 0 of the type is a validity bitmap.
bool has_validity_buffer(TypeId id);

// The child types of a node (dictionaries carry their values separately).
inline std::span<const Field> child_fields(const DataType& type) {
  return type.id() == TypeId::Dictionary ? std::span<const Field>() : type.fields();
}

}  // namespace tarnel::arrow::detail
