/*
 * Builds node data from typed values and sends it through an export and import with the same type.
 * The small makers each yield one owned buffer, data() sets them into a node in slot order, and
 * with_children() hangs further nodes below it. round_trip() consumes the finished tree.
 */
#pragma once
// Arrow arrays of our own making for import tests: node data built here,
// exported through the C interface and taken back in, checked.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/foreign_c.hpp"
#include "tarnel/array/arrow/c_array.hpp"

namespace tarnel::arrow::test {

inline Field f(std::string name, DataType t, bool nullable = true) { return Field(std::move(name), std::move(t), nullable); }

template <class T>
std::optional<ByteBuffer> buf(std::initializer_list<T> values) {
  return Buffer<T>::copy_from(values).into_byte_buffer();
}

inline std::optional<ByteBuffer> bits(std::vector<bool> valid) {
  // The packed bytes live only until the function returns, which is fine because copy_from makes
  // its own copy.
  const std::vector<uint8_t> bytes = *bits_of(std::move(valid));
  return ByteBuffer::copy_from(std::span(bytes));
}

inline std::optional<ByteBuffer> text(std::string_view s) {
  return ByteBuffer::copy_from(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

inline ArrowArrayData data(int64_t length, std::vector<std::optional<ByteBuffer>> buffers, int64_t null_count = 0,
                    int64_t offset = 0) {
  ArrowArrayData d;
  d.length = length;
  d.null_count = null_count;
  d.offset = offset;
  d.buffers = std::move(buffers);
  return d;
}

template <class... C>
ArrowArrayData with_children(ArrowArrayData d, C&&... children) {
  (d.children.push_back(std::forward<C>(children)), ...);
  return d;
}

inline ImportedArray round_trip(const DataType& type, ArrowArrayData d) {
  ArrowArray c;
  TarnelResult<void> exported = export_array(type, std::move(d), &c);
  // ASSERT macros need a function returning void, so failures are reported with EXPECT here.
  EXPECT_TRUE(exported.ok()) << exported.error().to_string();
  TarnelResult<ImportedArray> imported = import_array(&c, type);
  EXPECT_TRUE(imported.ok()) << imported.error().to_string();
  EXPECT_EQ(c.release, nullptr);  // taken over
  return std::move(imported).value();
}

}  // namespace tarnel::arrow::test
