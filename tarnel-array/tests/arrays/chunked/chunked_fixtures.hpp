/*
 * Builds i32 test columns by wrapping plain vectors as primitive arrays and joining them under one
 * shared non-nullable type, then turns a column back into text one scalar at a time.
 */
#pragma once
// Columns for the chunked-array tests: chunks of given lengths counting
// 0, 1, 2, ... across them, and rows read back as display strings.

#include <string>
#include <vector>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel::test {

inline const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

inline ArrayRef ints(std::vector<int32_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(values, std::move(validity)).array();
}

inline ChunkedArray chunked_of_lengths(const std::vector<int>& lengths) {
  std::vector<ArrayRef> chunks;
  // The counter isn't reset between chunks, so each value equals its row number: lengths {2, 0, 3}
  // give [0, 1], [] and [2, 3, 4].
  int32_t next = 0;
  for (int n : lengths) {
    std::vector<int32_t> values;
    for (int i = 0; i < n; ++i) values.push_back(next++);
    chunks.push_back(ints(values));
  }
  return *ChunkedArray::from_array(tarnel_expect(ChunkedArray::try_new(std::move(chunks), kI32), "chunks"));
}

inline std::vector<std::string> rows(const ArrayRef& a) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < a.len(); ++i) out.push_back(a.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

}  // namespace tarnel::test
