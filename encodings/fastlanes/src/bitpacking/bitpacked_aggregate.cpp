// Constancy of a bit-packed array ("BitPackedIsConstantKernel"), without
// decoding the column: one block at a time is unpacked into a scratch
// block, its patches are laid over it, and the walk ends at the first block
// whose values differ from each other or from the blocks before. The
// constancy test sends only arrays of two rows or more without a null, so
// the validity is never read.
#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "bitpacked_blocks.hpp"
#include "bitpacked_registration.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"

namespace tarnel::fastlanes {

namespace {

template <class U>
bool all_equal(std::span<const U> values, U head) {
  bool equal = true;
  // No branch per value, so the loop runs in vector registers.
  for (const U v : values) equal &= v == head;
  return equal;
}

// Whether every row holds one value; `indices` and `patch_values` are the
// patches (empty without), whose walk in each block starts at the first
// pair not before it.
template <class U, class I>
bool blocks_constant(const BitPackedArray& array, std::span<const I> indices, std::span<const U> patch_values,
                     uint64_t patch_offset) {
  const U* packed = reinterpret_cast<const U*>(array.packed_bytes().data());
  const unsigned width = array.bit_width();
  const size_t block_words = fl_packed_words<U>(width);
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  alignas(64) U scratch[FL_CHUNK_SIZE];
  std::optional<U> common;
  size_t from = 0;
  return blocks::for_each_block(array.offset(), array.len(), [&](uint64_t b, uint64_t first, uint64_t count,
                                                                 uint64_t row) {
    kernels.unpack(width, packed + b * block_words, scratch);
    const std::span<U> values(scratch + first, count);
    while (from < indices.size() && static_cast<uint64_t>(indices[from]) - patch_offset < row) ++from;
    blocks::apply_chunk_patches<U, I>(values, row, row + count, indices.subspan(from), patch_values.subspan(from),
                                      patch_offset);
    const U head = values[0];
    if (!all_equal<U>(values, head) || (common && *common != head)) return false;
    common = head;
    return true;
  });
}

template <class U>
TarnelResult<bool> is_constant_typed(const BitPackedArray& array, ExecutionCtx& ctx) {
  const std::optional<Patches> patches = array.patches();
  if (!patches) return blocks_constant<U, uint8_t>(array, {}, {}, 0);
  TN_ASSIGN_OR_RETURN(blocks::PatchLists lists, blocks::patch_lists<U>(*patches, ctx));
  return match_each_unsigned_integer_ptype(lists.indices.ptype(), [&]<class I>() {
    return blocks_constant<U, I>(array, lists.indices.as_slice<I>(), lists.values.as_slice<U>(), patches->offset());
  });
}

TarnelResult<std::optional<Scalar>> bitpacked_is_constant(const AggregateFnRef& function, const ArrayRef& array,
                                                          ExecutionCtx& ctx) {
  const std::optional<BitPackedArray> view = BitPackedArray::from_array(array);
  if (!(function.id() == IsConstantAggregate::id()) || !view) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(bool constant, match_each_unsigned_integer_ptype(
                                         ptype_to_unsigned(view->ptype()),
                                         [&]<class U>() { return is_constant_typed<U>(*view, ctx); }));
  TN_ASSIGN_OR_RETURN(Scalar partial, is_constant_partial(array, constant, ctx));
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kBitPackedIsConstant{"BitPackedIsConstantKernel", &bitpacked_is_constant};

}  // namespace

void register_bitpacked_aggregates(const EncodingTables& tables) {
  tables.aggregate(BitPacked::id(), IsConstantAggregate::id(), kBitPackedIsConstant);
}

}  // namespace tarnel::fastlanes
