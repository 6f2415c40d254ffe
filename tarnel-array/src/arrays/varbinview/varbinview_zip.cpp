// Zip of view arrays: each row's view comes from `if_true` where the mask is
// set, else from `if_false`. Views are copied with their buffer index mapped
// into one list holding both inputs' data buffers once; no value byte is copied.
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"
#include "tarnel/array/builders/varbinview_builder.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Collects the result row by row. Both inputs' buffers are added first, because append needs the
// index table that add_buffers returned for its input; runs are then appended in row order, and
// finish consumes the writer. Each appended row adds one view and one validity entry, so the two
// stay equally long.
class ZipWriter {
 public:
  explicit ZipWriter(uint64_t n)
      : views_(BufferMut<BinaryView>::with_capacity_aligned(n, Alignment(16))), validity_(n) {}

  // The input's data buffers joined to the result's; returns their new indices.
  std::vector<uint32_t> add_buffers(const VarBinViewArray& input) {
    std::vector<uint32_t> table;
    table.reserve(input.buffers()->size());
    // The position in the table is the input's old buffer index, the entry its new one. With
    // buffers A, B in the first input and B, C in the second, the tables are {0, 1} and {1, 2}
    // over the joined list A, B, C.
    for (const BufferHandle& b : *input.buffers()) table.push_back(blocks_.push(b.expect_host()));
    return table;
  }

  // Rows [start, end) of `input`, valid or null by `valid`.
  void append(const VarBinViewArray& input, const std::vector<uint32_t>& table, const Mask& valid, uint64_t start,
              uint64_t end) {
    std::span<const BinaryView> views = input.views();
    // Checked once for the whole run, since the loop below indexes the views without a bounds
    // check.
    if (end > views.size()) {
      tarnel_stop(fmt::format("range end index {} out of range for slice of length {}", end, views.size()));
    }
    if (valid.all_false()) {
      views_.push_n(BinaryView::empty(), end - start);
      validity_.append_nulls(end - start);
      return;
    }
    // All-null masks have left above, so absent bits here mean that every row is valid.
    const MaskValues* bits = valid.values();
    for (uint64_t row = start; row < end; ++row) {
      if (bits != nullptr && !bits->bit_buffer().value(row)) {
        // A null row's view is replaced before its buffer index is looked at, so whatever it
        // pointed to cannot trip the bounds check below.
        views_.push(BinaryView::empty());
        validity_.append_null();
        continue;
      }
      const BinaryView& view = views[row];
      if (view.is_inlined()) {
        views_.push(view);
      } else {
        if (view.buffer_index() >= table.size()) {
          tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", table.size(),
                                  view.buffer_index()));
        }
        // Only the buffer index changes. With the table {1, 2}, a view at buffer 1, offset 40
        // becomes buffer 2, offset 40.
        views_.push(view.with_location(table[view.buffer_index()], view.offset()));
      }
      validity_.append_non_null();
    }
  }

  VarBinViewArray finish(DType dtype) && {
    Validity validity = validity_.finish_validity(dtype.nullability());
    return VarBinViewArray::new_handle_unchecked(BufferHandle(std::move(views_).freeze().into_byte_buffer()),
                                                 std::move(blocks_).into_shared(), std::move(dtype),
                                                 std::move(validity));
  }

 private:
  BufferMut<BinaryView> views_;
  LazyBitBufferBuilder validity_;
  DedupBlockSet blocks_;
};

}  // namespace

TarnelResult<VarBinViewArray> VarBinViewArray::zip(const VarBinViewArray& if_false, const ArrayRef& mask,
                                                   ExecutionCtx& ctx) const {
  if (!dtype().eq_ignore_nullability(if_false.dtype())) {
    return TarnelError::other("input arrays to zip must have the same dtype");
  }
  // One nullable input is enough to make the result nullable, whichever side the rows come from.
  const bool nullable = dtype().is_nullable() || if_false.dtype().is_nullable();
  DType result = dtype().with_nullability(nullable ? Nullability::Nullable : Nullability::NonNullable);
  const uint64_t n = len();

  ZipWriter writer(n);
  const std::vector<uint32_t> true_table = writer.add_buffers(*this);
  const std::vector<uint32_t> false_table = writer.add_buffers(if_false);
  TN_ASSIGN_OR_RETURN(Mask true_valid, validity().to_logical(n, ctx));
  TN_ASSIGN_OR_RETURN(Mask false_valid, if_false.validity().to_logical(n, ctx));
  TN_ASSIGN_OR_RETURN(Mask take_true, execute_mask_nullable(mask, ctx));

  // The uniform masks are taken first, as one run over all rows; the branch that reads values() is
  // left with mixed masks.
  if (take_true.all_true()) {
    writer.append(*this, true_table, true_valid, 0, n);
  } else if (take_true.all_false()) {
    writer.append(if_false, false_table, false_valid, 0, n);
  } else {
    uint64_t previous = 0;
    // The slices are the runs of set rows, and the gaps between them come from `if_false`. For the
    // mask 0 1 1 0 1 the slices are [1, 3) and [4, 5): the false side gives row 0, the true side 1
    // and 2, the false side 3, the true side 4. The closing append then covers [5, 5) and adds
    // nothing.
    for (const auto& [start, end] : take_true.values()->slices()) {
      writer.append(if_false, false_table, false_valid, previous, start);
      writer.append(*this, true_table, true_valid, start, end);
      previous = end;
    }
    writer.append(if_false, false_table, false_valid, previous, n);
  }
  return std::move(writer).finish(std::move(result));
}

}  // namespace tarnel
