/*
 * Each helper returns a LayoutRef, so leaves from flat can be nested under chunked or struct_of to
 * any depth. The leaves carry a row count, a type and a segment id.
 */
#pragma once
// Small layout trees built in memory, for tests that walk them.

#include <utility>
#include <vector>

#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/struct_/struct_layout.hpp"

namespace tarnel::testing {

inline DType i32(bool nullable) {
  return DType::primitive(PType::I32, nullable ? Nullability::Nullable : Nullability::NonNullable);
}

inline LayoutRef flat(DType dtype, uint64_t rows, uint32_t segment = 0) {
  return FlatLayout::make(rows, std::move(dtype), SegmentId(segment), ReadContext({}), std::nullopt);
}

inline LayoutRef chunked(DType dtype, std::vector<LayoutRef> chunks) {
  return *ChunkedLayout::from_chunks(std::move(dtype), std::move(chunks));
}

inline LayoutRef struct_of(std::vector<std::pair<std::string, LayoutRef>> fields) {
  std::vector<std::pair<FieldName, DType>> pairs;
  std::vector<LayoutRef> children;
  uint64_t rows = 0;
  for (auto& [name, layout] : fields) {
    pairs.emplace_back(FieldName(name), layout->dtype());
    // The count of the last field wins, so give fields of equal length: after fields of 5 and 5
    // rows the struct has 5. With no fields it stays 0.
    rows = layout->row_count();
    children.push_back(layout);
  }
  DType dtype = DType::struct_(StructFields::from_pairs(std::move(pairs)), Nullability::NonNullable);
  return *StructLayout::build(std::move(dtype), rows, OwnedLayoutChildren::make(std::move(children)));
}

}  // namespace tarnel::testing
