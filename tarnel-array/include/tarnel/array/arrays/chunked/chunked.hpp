#pragma once
// Chunked arrays: one logical array made of an ordered list of arrays of the
// same type. Slot 0 holds the chunk offsets (non-nullable u64, one more than
// there are chunks, from 0 to the length), slots 1 to n the chunks. Work on
// a chunked array is pushed into its chunks and keeps their boundaries.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/plugin.hpp"

namespace tarnel {

struct ChunkedData {
  // A host copy of the slot-0 offsets: every lookup reads this, never the slot.
  std::vector<uint64_t> chunk_offsets;
  // The slot of the next chunk that the execute step hands to the executor's builder.
  uint64_t next_builder_slot = 1;

  void fmt_debug(DebugWriter& w) const;
};

struct Chunked {
  using Data = ChunkedData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::chunked::vtable::Chunked";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "chunk_offsets", then "chunks[{i}]".
  static std::string slot_name(const Data& data, size_t slot);
  static void fmt_metadata(const Data& data, std::string& out);
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  // One chunk becomes that chunk; no chunk the empty canonical array.
  static TarnelResult<std::optional<ArrayRef>> reduce(const Data& data, const ArrayRef& array);
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Flat types: one chunk per step into the executor's builder; nested types
  // are assembled over chunked children (chunked_execute.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

// A typed handle over a chunked array.
class ChunkedArray {
 public:
  // MismatchedTypes for the first chunk of another type than `dtype`.
  static TarnelResult<ArrayRef> try_new(std::vector<ArrayRef> chunks, DType dtype);
  // No checks: for producers whose chunks are known to be of `dtype`.
  static ArrayRef new_unchecked(std::vector<ArrayRef> chunks, DType dtype);
  static Id id() { return Chunked::id(); }

  // The handle viewed as a chunked array, if it is one.
  static std::optional<ChunkedArray> from_array(ArrayRef array);

  // The rebuild from a serialized node: child 0 the offsets, then the chunks.
  static TarnelResult<ArrayParts<Chunked>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 const ArrayChildren& children, const TarnelSession& session);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const DType& dtype() const { return array_.dtype(); }
  size_t nchunks() const { return array_.slots().size() - 1; }
  const ArrayRef& chunk(size_t index) const;
  std::vector<ArrayRef> chunks() const;
  std::span<const uint64_t> chunk_offsets() const { return data().chunk_offsets; }
  // (chunk, index within it) of row `index`; `index` may equal the length
  // (the end of the last chunk). Past the length is a programming error.
  std::pair<size_t, uint64_t> find_chunk(uint64_t index) const;

  // ---- Row selections, chunk by chunk (chunked_select.cpp) -----------------
  // Rows at `indices`: each chunk is filtered once to the distinct rows it
  // serves, then one take over their concatenation restores order and repeats.
  // A negative index or one past the end is an OutOfBounds error.
  TarnelResult<ArrayRef> take(const ArrayRef& indices, ExecutionCtx& ctx) const;
  // Rows where `mask` is set; the mask selects some but not all rows. Dense
  // masks go by runs (whole chunks pass untouched), sparse ones by positions.
  TarnelResult<ArrayRef> filter(const Mask& mask) const;
  // Rows [start, stop), a proper non-empty sub-range: one chunk's slice when
  // the range lies in it, else the overlapping chunks, the ends sliced.
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t stop) const;

  // ---- Mask and zip, chunk by chunk (chunked_mask.cpp, chunked_zip.cpp) ----
  // Each chunk under the mask function with its own rows of `mask`; the
  // result's type is nullable.
  TarnelResult<ArrayRef> mask(const ArrayRef& mask) const;
  // This array where `mask` is true, else `if_false`, zipped piece by piece
  // over the chunk boundaries of both sides; none unless `if_false` is chunked.
  TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_false, const ArrayRef& mask) const;

 private:
  explicit ChunkedArray(ArrayRef array) : array_(std::move(array)) {}
  const ChunkedData& data() const { return array_.data<Chunked>(); }
  ArrayRef array_;
};

class ArrayKernels;

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Chunked>::table;
