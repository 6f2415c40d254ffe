#pragma once
// Format strings of the C data interface: one per schema node, naming the
// node's type and its parameters ("i", "d:38,2", "tsu:UTC", "+w:3").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow::detail {

// The format of a node of this type; a dictionary node has its index type's.
std::string format_string(const DataType& type);

// What one format string says. Leaf kinds are complete in `leaf`; nested
// kinds still need the node's children.
struct FormatHead {
  TypeId id = TypeId::Null;
  DataType leaf;
  int32_t list_size = 0;
  UnionMode union_mode = UnionMode::Sparse;
  std::vector<int8_t> type_codes;
};

TarnelResult<FormatHead> parse_format(std::string_view format);

}  // namespace tarnel::arrow::detail
