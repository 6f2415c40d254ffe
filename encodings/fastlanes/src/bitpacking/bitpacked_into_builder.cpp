// Decoding a bit-packed array into a primitive builder of its own type or of
// a wider integer type, in one pass: the validity first as one mask, then
// every block unpacked and converted into the builder's open slots, then the
// patches over them. The builder makes room first, so a builder that was
// never reserved (a list's child builder) is served too.
#include <fmt/format.h>

#include <tarnel/array/builders/primitive_builder.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "bitpacked_blocks.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"

namespace tarnel::fastlanes {

namespace {

// Each patch value, converted to T, at its row. Positions come from files:
// one outside the rows (an index below the patch offset too) is an error,
// and the range is then never committed.
template <class S, class T>
TarnelResult<void> write_converted_patches(std::span<T> out, const Patches& patches, ExecutionCtx& ctx) {
  using U = std::make_unsigned_t<S>;
  TN_ASSIGN_OR_RETURN(blocks::PatchLists lists, blocks::patch_lists<U>(patches, ctx));
  TN_ASSIGN_OR_RETURN(bool all_valid, lists.values.array().all_valid(ctx));
  if (!all_valid) return TarnelError::other("Patch values must be all valid");
  const std::span<const U> values = lists.values.as_slice<U>();
  const uint64_t offset = patches.offset();
  return match_each_unsigned_integer_ptype(lists.indices.ptype(), [&]<class I>() -> TarnelResult<void> {
    const std::span<const I> at = lists.indices.as_slice<I>();
    for (size_t k = 0; k < at.size(); ++k) {
      const uint64_t row = blocks::patch_row(at[k], offset);
      if (row >= out.size()) return blocks::patch_index_out_of_bounds();
      out[row] = static_cast<T>(static_cast<S>(values[k]));
    }
    return ok();
  });
}

template <class S, class T>
TarnelResult<void> unpack_cast_into_builder(const BitPackedArray& array, PrimitiveBuilder<T>& builder,
                                            ExecutionCtx& ctx) {
  using U = std::make_unsigned_t<S>;
  const uint64_t n = array.len();
  if (n == 0) return ok();
  // Width 0 packs any length into no bytes: the length is then a bare claim.
  TN_TRY(check_allocation(n, sizeof(T)));
  builder.reserve(n);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(n, ctx));
  UninitRange<T> range = builder.uninit_range(n);
  range.append_mask(valid);
  const std::span<T> slots = range.slice_uninit_mut(0, n);
  const U* packed = reinterpret_cast<const U*>(array.packed_bytes().data());
  const unsigned width = array.bit_width();
  const size_t block_words = fl_packed_words<U>(width);
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  if constexpr (sizeof(S) == sizeof(T)) {
    // Same width: whole blocks unpack straight into the slots.
    blocks::walk<U>(array.offset(), n, reinterpret_cast<U*>(slots.data()),
                    [&](uint64_t b, U* dst) { kernels.unpack(width, packed + b * block_words, dst); });
  } else {
    alignas(64) U scratch[FL_CHUNK_SIZE];
    blocks::for_each_block(array.offset(), n, [&](uint64_t b, uint64_t first, uint64_t count, uint64_t row) {
      kernels.unpack(width, packed + b * block_words, scratch);
      T* dst = slots.data() + row;
      for (uint64_t j = 0; j < count; ++j) dst[j] = static_cast<T>(static_cast<S>(scratch[first + j]));
      return true;
    });
  }
  if (const std::optional<Patches> patches = array.patches()) {
    TN_TRY((write_converted_patches<S, T>(slots, *patches, ctx)));
  }
  std::move(range).finish();
  return ok();
}

}  // namespace

TarnelResult<void> unpack_into_builder(const BitPackedArray& array, ArrayBuilder& builder, ExecutionCtx& ctx) {
  const PType from = array.ptype();
  if (!builder.dtype().is_primitive()) {
    return TarnelError::other("bit packed array must canonicalize into a primitive array");
  }
  const PType to = builder.dtype().as_ptype();
  if (to != from && !ptype_widens_exactly(from, to)) {
    return TarnelError::other(fmt::format("bit-packed {} does not decode into {}", from, to));
  }
  return match_each_integer_ptype(from, [&]<class S>() -> TarnelResult<void> {
    return match_each_integer_ptype(to, [&]<class T>() -> TarnelResult<void> {
      PrimitiveBuilder<T>* typed = builder_as<PrimitiveBuilder<T>>(builder);
      if (typed == nullptr) return TarnelError::other("bit packed array must canonicalize into a primitive array");
      return unpack_cast_into_builder<S, T>(array, *typed, ctx);
    });
  });
}

TarnelResult<void> BitPacked::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                                ExecutionCtx& ctx) {
  return unpack_into_builder(*BitPackedArray::from_array(array), builder, ctx);
}

}  // namespace tarnel::fastlanes
