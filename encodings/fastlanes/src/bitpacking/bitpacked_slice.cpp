// Slices of bit-packed arrays keep the whole blocks their rows touch and move
// the offset; patches and validity are sliced along. Without patches this
// needs no context and runs as a parent rule; with patches it runs as an
// execute-parent kernel, which has one.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/utils/debug.hpp>

#include "bitpacked_registration.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes {

namespace {

struct BlockWindow {
  uint64_t first_byte;
  uint64_t end_byte;
  uint64_t offset;
};

BlockWindow block_window(const BitPackedArray& array, uint64_t start, uint64_t end) {
  const uint64_t first = (array.offset() + start) / FL_CHUNK_SIZE;
  const uint64_t last = (array.offset() + end + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  const uint64_t block_bytes = uint64_t{array.bit_width()} * 128;
  return {first * block_bytes, last * block_bytes, (array.offset() + start) % FL_CHUNK_SIZE};
}

// The packed bytes [first, end) recording the alignment the cut really
// has: a block boundary lies on a multiple of 128 * width bytes, which may be
// less than the alignment a file declared for the whole buffer.
BufferHandle cut_packed(const BufferHandle& packed, uint64_t first, uint64_t end) {
  const ByteBuffer* host = packed.as_host();
  if (host == nullptr) return packed.slice(first, end);
  uint64_t alignment = host->alignment().bytes();
  while (alignment > 1 && first % alignment != 0) alignment /= 2;
  return BufferHandle(host->slice_with_alignment(first, end, Alignment(alignment)));
}

TarnelResult<ArrayRef> slice_with(const BitPackedArray& array, uint64_t start, uint64_t end,
                                  const std::optional<Patches>& patches) {
  const BlockWindow window = block_window(array, start, end);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity sliced_validity, slice_validity(validity, start, end));
  return BitPackedArray::try_new(cut_packed(array.packed(), window.first_byte, window.end_byte), array.ptype(),
                                 sliced_validity, patches, array.bit_width(), end - start, window.offset);
}

TarnelResult<void> check_range(const BitPackedArray& array, uint64_t start, uint64_t end) {
  if (start > end || end > array.len()) return TarnelError::out_of_bounds(end, start, array.len());
  return ok();
}

// Slice parents, with or without patches (the parent rule takes only arrays without).
TarnelResult<std::optional<ArrayRef>> slice_kernel(const ArrayRef& child, uint64_t start, uint64_t end,
                                                   ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef out, bitpacked_slice(*BitPackedArray::from_array(child), start, end, ctx));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

TarnelResult<ArrayRef> bitpacked_slice(const BitPackedArray& array, uint64_t start, uint64_t end, ExecutionCtx& ctx) {
  TN_TRY(check_range(array, start, end));
  std::optional<Patches> patches;
  if (const std::optional<Patches> all = array.patches()) {
    TN_ASSIGN_OR_RETURN(patches, all->slice(start, end, ctx));
  }
  return slice_with(array, start, end, patches);
}

TarnelResult<std::optional<ArrayRef>> bitpacked_slice_unpatched(const ArrayRef& child, uint64_t start, uint64_t end) {
  const std::optional<BitPackedArray> array = BitPackedArray::from_array(child);
  if (!array || array->data().patches_data) return std::optional<ArrayRef>();
  TN_TRY(check_range(*array, start, end));
  TN_ASSIGN_OR_RETURN(ArrayRef out, slice_with(*array, start, end, std::nullopt));
  return std::optional<ArrayRef>(std::move(out));
}

void register_bitpacked_slice(const EncodingTables& tables) {
  tables.execute_parent(Slice::id(), BitPacked::id(), registered_execute_parent_kernel<BitPacked, SliceExecuteAdaptor<EncodingKernel<BitPacked, &slice_kernel>>>());
}

}  // namespace tarnel::fastlanes
