#pragma once
// Arrays across the C data interface.
//
// Export hands our buffers over without copying: each `ArrowArray` node keeps
// the `ByteBuffer`s it points into alive through its private data until the
// consumer calls its release callback.
//
// Import takes over a producer's array and checks it against its data type
// before anything reads it: buffer and child counts, lengths and offsets, the
// null count against the validity bitmap, and every offset, view, run end and
// dictionary index of a valid row that later reads would follow. The
// buffers are then offered with the byte lengths those checks established,
// sharing the producer's memory; the producer's release callback runs once,
// when the last of them is dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarnel/array/arrow/c_abi.hpp"
#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow {

// One node of an array to export, its buffers in the C interface's order for
// its type. An absent buffer (the validity bitmap of an array without nulls)
// becomes a null pointer. View types list the validity, views and data
// buffers; the export appends the buffer of data sizes that the interface wants.
struct ArrowArrayData {
  int64_t length = 0;
  int64_t null_count = 0;
  int64_t offset = 0;
  std::vector<std::optional<ByteBuffer>> buffers;
  std::vector<ArrowArrayData> children;
  std::unique_ptr<ArrowArrayData> dictionary;  // dictionary-encoded types only
};

// Checks the counts of buffers and children against `type`, then fills `out`.
TarnelResult<void> export_array(const DataType& type, ArrowArrayData data, ArrowArray* out);

// An exported column: its Arrow type and the node tree that `export_array`
// turns into C structs.
struct ExportedArray {
  DataType data_type;
  ArrowArrayData data;

  // Hands the column over through the C data interface.
  TarnelResult<void> into_c(ArrowArray* out) &&;
};

class ImportedArray {
 public:
  const DataType& data_type() const { return type_; }
  int64_t length() const { return length_; }
  int64_t offset() const { return offset_; }
  // Counted from the validity bitmap when the producer left it unknown.
  int64_t null_count() const { return null_count_; }

  // The buffers in the C interface's order, each from its start through the
  // last byte that rows [0, offset + length) use (a view array's data buffers:
  // their declared sizes). An absent validity bitmap has no address and length 0.
  size_t num_buffers() const { return buffers_.size(); }
  const ArrowBuffer& buffer(size_t i) const { return buffers_[i]; }
  // The validity bitmap as bits [offset, offset + length), when there is one.
  std::optional<ArrowBooleanBuffer> validity() const;

  std::span<const ImportedArray> children() const { return children_; }
  const ImportedArray* dictionary() const { return dictionary_.get(); }

  // The same array without its validity bitmap: the rows that were null read
  // as whatever the buffers hold there. Children are kept.
  ImportedArray without_validity() const;
  // The same array with other children (as many, of the same types and lengths).
  ImportedArray with_children(std::vector<ImportedArray> children) const;

 private:
  friend struct ArrayImport;
  DataType type_;
  int64_t length_ = 0;
  int64_t offset_ = 0;
  int64_t null_count_ = 0;
  bool has_validity_ = false;
  std::vector<ArrowBuffer> buffers_;
  std::vector<ImportedArray> children_;
  std::shared_ptr<const ImportedArray> dictionary_;
};

// Takes over `array` (the caller's struct is marked released) and checks it
// against `type`; a failed check releases it at once.
TarnelResult<ImportedArray> import_array(ArrowArray* array, const DataType& type);

// `array` without validity bitmaps where its fields say non-nullable: its own
// bitmap when it has nulls, then, through struct children of non-nullable
// fields and list elements of a non-nullable element field, theirs. Each
// node rebuilt is checked again as the import checks it, now that its null
// rows count (a dictionary key under a null row, say); a refusal is
// "Failed to reconstruct Arrow array without nulls: {why}".
TarnelResult<ImportedArray> remove_arrow_nulls(const ImportedArray& array);

}  // namespace tarnel::arrow
