// Take, filter and slice of chunked arrays, chunk by chunk: no chunk is
// touched unless it holds a selected row, and none is concatenated whole.
// Also the registration of every chunked execute-parent kernel.
#include <algorithm>
#include <bit>
#include "tarnel/array/array/encoding_tables.hpp"

#include "chunked_internal.hpp"

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/chunked/chunked_zip.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask_adaptor.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/filter/filter_fixed_width.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// One requested row: its index in the whole array and its place in the take's output. Sorting by
// value puts repeats of a row side by side, and the tie on position makes the order total. Indices
// [7, 2, 7] sort to (2, 1), (7, 0), (7, 2).
struct IndexPair {
  uint64_t value;
  uint64_t position;
  bool operator<(const IndexPair& other) const {
    return value != other.value ? value < other.value : position < other.position;
  }
};

// The valid indices as (value, position) pairs, each checked against `len`.
TarnelResult<std::vector<IndexPair>> valid_pairs(const PrimitiveArray& indices, const Mask& valid, uint64_t len) {
  // The generic lambda is instantiated for the indices' own integer type, so values are read at
  // their native width and widened to uint64_t one at a time.
  return match_each_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<std::vector<IndexPair>> {
    const std::span<const I> values = indices.as_slice<I>();
    std::vector<IndexPair> pairs;
    pairs.reserve(valid.true_count());
    auto add = [&](uint64_t p) -> TarnelResult<void> {
      const I v = values[p];
      // The sign is tested before the cast: -1 would turn into a huge unsigned value and be
      // reported as out of bounds instead of negative.
      if constexpr (std::is_signed_v<I>) {
        if (v < 0) return TarnelError::other(fmt::format("Negative index {} at position {} in take", v, p));
      }
      const auto value = static_cast<uint64_t>(v);
      if (value >= len) return TarnelError::out_of_bounds(value, 0, len);
      pairs.push_back({value, p});
      return {};
    };
    // Positions that are null add no pair and their stored index is not read, so whatever lies
    // under a null cannot fail the bounds check. A mask with no valid row has no values() and
    // leaves the list empty.
    if (valid.all_true()) {
      for (uint64_t p = 0; p < values.size(); ++p) TN_TRY(add(p));
    } else if (const MaskValues* partial = valid.values()) {
      for (const uint64_t p : partial->indices()) TN_TRY(add(p));
    }
    return pairs;
  });
}

ArrayRef u64_array(BufferMut<uint64_t> values, Validity validity) {
  return PrimitiveArray::from_buffer_mut(std::move(values), std::move(validity)).into_array();
}

}  // namespace

// Sorts the requested rows, fetches each distinct one once from its chunk, then restores order and
// repeats with a second take. With chunk offsets 0, 3, 7 and indices [5, 1, 5, null], the pairs
// are (1, 1), (5, 0), (5, 2). Chunk 0 yields its row 1, chunk 1 its row 2, and positions becomes
// [1, 0, 1, 0] with the last entry null.
TarnelResult<ArrayRef> ChunkedArray::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(indices, ctx));
  if (!ptype_is_int(primitive.ptype())) {
    return TarnelError::invalid_argument(fmt::format("Take indices must be integers, got {}", indices.dtype()));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, primitive.array().validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(indices.len(), ctx));
  TN_ASSIGN_OR_RETURN(std::vector<IndexPair> pairs, valid_pairs(primitive, valid, len()));
  // Both steps below depend on this order: the binary search for a chunk's end, and the detection
  // of repeats by comparing neighbours.
  std::sort(pairs.begin(), pairs.end());

  // Each chunk filtered to the distinct rows it serves; `positions` maps
  // every requested position to its row in their concatenation.
  BufferMut<uint64_t> positions = BufferMut<uint64_t>::zeroed(indices.len());
  std::vector<ArrayRef> pieces;
  const std::span<const uint64_t> offsets = chunk_offsets();
  // Pairs before cursor are already served. Unlike the chunk-local list, row keeps counting across
  // chunks, because it numbers rows in the concatenation of the pieces.
  size_t cursor = 0;
  uint64_t row = 0;
  for (size_t c = 0; c < nchunks() && cursor < pairs.size(); ++c) {
    const uint64_t start = offsets[c];
    const uint64_t end = offsets[c + 1];
    // Pairs from cursor on are at or past this chunk's start, so the first one not below its end
    // closes the chunk's share.
    const auto stop = std::partition_point(pairs.begin() + static_cast<ptrdiff_t>(cursor), pairs.end(),
                                           [&](const IndexPair& p) { return p.value < end; });
    const size_t upto = static_cast<size_t>(stop - pairs.begin());
    // Covers a chunk without requested rows and an empty chunk, whose start equals its end.
    // Neither adds a piece, and row stays as it is.
    if (upto == cursor) continue;
    std::vector<uint64_t> local;
    for (size_t i = cursor; i < upto; ++i) {
      // The comparison reaches back over a chunk border, so the first pair of a later chunk also
      // moves to a new row. The test on i keeps the very first pair at row 0.
      if (i > 0 && pairs[i].value != pairs[i - 1].value) ++row;
      // Repeats are dropped here, which leaves local strictly increasing and relative to the
      // chunk. Its length must match the number of row steps counted above, or positions would
      // point at the wrong rows.
      if (local.empty() || local.back() != pairs[i].value - start) local.push_back(pairs[i].value - start);
      positions[pairs[i].position] = row;
    }
    TN_ASSIGN_OR_RETURN(ArrayRef piece, chunk(c).filter(Mask::from_indices(end - start, std::move(local))));
    pieces.push_back(std::move(piece));
    cursor = upto;
  }
  // The pieces are brought into one canonical array first, so the final take reads from that and
  // not from a chunked array again.
  TN_ASSIGN_OR_RETURN(ArrayRef distinct,
                      execute_until_canonical(ChunkedArray::new_unchecked(std::move(pieces), dtype()), ctx));
  // Null positions still hold the zero they were created with; the validity passed along is what
  // makes them null in the result. It carries the nullability of the indices' type.
  return distinct.take(
      u64_array(std::move(positions), Validity::from_mask(std::move(valid), indices.dtype().nullability())));
}

namespace {

// Masks at least this dense go by their runs, sparser ones by their positions.
constexpr double kFilterByRunsDensity = 0.8;

}  // namespace

// Chunk by chunk: a chunk that no selected row falls in is dropped and never
// touched. Dense masks go by runs, so a chunk that a run covers whole passes
// unchanged and the others are filtered by their own runs; sparse masks go
// by positions, each chunk taking its own.
TarnelResult<ArrayRef> ChunkedArray::filter(const Mask& mask) const {
  // Precondition: the mask is a mixed one. A mask that keeps all or no rows has no values() and
  // stops here.
  const MaskValues* values = mask.values();
  if (values == nullptr) tarnel_stop("AllTrue and AllFalse are handled by filter fn");
  const std::span<const uint64_t> offsets = chunk_offsets();
  std::vector<ArrayRef> pieces;
  if (values->density() >= kFilterByRunsDensity) {
    // None adds no piece, All passes the chunk itself on, and Runs filters it by the ranges
    // gathered for it. The runs are collected over the whole mask first, because several may fall
    // in one chunk and it must yield a single piece.
    enum class Keep : uint8_t { None, All, Runs };
    std::vector<Keep> keep(nchunks(), Keep::None);
    std::vector<std::vector<MaskSlice>> runs(nchunks());
    // Runs are disjoint and in order: a chunk one run covers whole gets no other.
    auto add_run = [&](size_t c, uint64_t start, uint64_t end) {
      keep[c] = Keep::Runs;
      runs[c].emplace_back(start, end);
    };
    for (const auto& [start, end] : values->slices()) {
      const size_t first = find_chunk(start).first;
      // The end of a run is exclusive, so the lookup uses its last kept row. With offsets 0, 3, 7
      // the run [1, 3) ends in chunk 0, while row 3 already belongs to chunk 1.
      const size_t last = find_chunk(end - 1).first;
      if (first == last) {
        add_run(first, start - offsets[first], end - offsets[first]);
        continue;
      }
      // A run over several chunks is split into the tail of the first, the head of the last, and
      // everything between. With offsets 0, 3, 5, 9 the run [1, 7) gives chunk 0 the range [1, 3),
      // chunk 1 whole, and chunk 2 the range [0, 2).
      add_run(first, start - offsets[first], chunk(first).len());
      add_run(last, 0, end - offsets[last]);
      for (size_t c = first + 1; c < last; ++c) keep[c] = Keep::All;
    }
    // Pieces are pushed in chunk order, which keeps the kept rows in their original order.
    for (size_t c = 0; c < nchunks(); ++c) {
      if (keep[c] == Keep::All) pieces.push_back(chunk(c));
      if (keep[c] != Keep::Runs) continue;
      TN_ASSIGN_OR_RETURN(ArrayRef piece, chunk(c).filter(Mask::from_slices(chunk(c).len(), std::move(runs[c]))));
      pieces.push_back(std::move(piece));
    }
    return ChunkedArray::new_unchecked(std::move(pieces), dtype());
  }
  // Rows wanted from the chunk numbered current, relative to its start. They are gathered until
  // the positions move on to another chunk.
  std::vector<uint64_t> local;
  size_t current = 0;
  auto flush = [&]() -> TarnelResult<void> {
    // Nothing gathered means no piece: this is the case when the first selected row lies beyond
    // chunk 0, where current starts.
    if (local.empty()) return ok();
    TN_ASSIGN_OR_RETURN(ArrayRef piece, chunk(current).take(PrimitiveArray::from_values<uint64_t>(
                                                                 std::span<const uint64_t>(local), Validity::non_nullable())
                                                                 .array()));
    pieces.push_back(std::move(piece));
    local.clear();
    return ok();
  };
  for (const uint64_t position : values->indices()) {
    const size_t c = find_chunk(position).first;
    // The flush has to come before current changes, since it takes from chunk(current).
    if (c != current) TN_TRY(flush());
    current = c;
    local.push_back(position - offsets[c]);
  }
  // The loop flushes on a change of chunk, so the rows of the last chunk are still waiting here.
  TN_TRY(flush());
  return ChunkedArray::new_unchecked(std::move(pieces), dtype());
}

// Cuts the first and last chunk and passes those between unchanged. With offsets 0, 3, 7, slice(2,
// 5) joins row 2 of chunk 0 with rows 0 and 1 of chunk 1. A range inside one chunk returns that
// chunk's slice without a chunked wrapper.
TarnelResult<ArrayRef> ChunkedArray::slice(uint64_t start, uint64_t stop) const {
  const auto [first, first_at] = find_chunk(start);
  const auto [last, last_at] = find_chunk(stop);
  if (first == last) return chunk(first).slice(first_at, last_at);
  std::vector<ArrayRef> pieces;
  TN_ASSIGN_OR_RETURN(ArrayRef head, chunk(first).slice(first_at, chunk(first).len()));
  pieces.push_back(std::move(head));
  for (size_t c = first + 1; c < last; ++c) pieces.push_back(chunk(c));
  // When stop falls on the first row of a chunk, that chunk contributes nothing and no empty piece
  // is added.
  if (last_at > 0) {
    TN_ASSIGN_OR_RETURN(ArrayRef tail, chunk(last).slice(0, last_at));
    pieces.push_back(std::move(tail));
  }
  return ChunkedArray::new_unchecked(std::move(pieces), dtype());
}

namespace {

// Primitive chunks without nulls: a walk over each chunk's bits of the mask
// copies every kept value straight to its place in the one result buffer.
std::optional<ArrayRef> filter_primitive_in_place(const ChunkedArray& chunked, const MaskValues& mask) {
  // An empty result means that this path does not apply and the caller must filter another way.
  // All chunks are checked before anything is allocated.
  const DType& dtype = chunked.dtype();
  if (!dtype.is_primitive()) return std::nullopt;
  for (size_t c = 0; c < chunked.nchunks(); ++c) {
    if (!chunked.chunk(c).is<Primitive>() || !chunked_detail::without_nulls(chunked.chunk(c))) return std::nullopt;
  }
  // The mask is cut by chunk offsets below, so the lengths must agree for the set bits of the
  // slices to add up to kept.
  assert_eq(mask.len(), chunked.array().len(), "Selection mask length must equal the array length");
  const std::span<const uint64_t> offsets = chunked.chunk_offsets();
  const uint64_t kept = mask.true_count();
  Validity validity = dtype.is_nullable() ? Validity::all_valid() : Validity::non_nullable();
  return match_each_ptype(dtype.as_ptype(), [&]<class T>() -> ArrayRef {
    BufferMut<T> out = BufferMut<T>::with_capacity_aligned(kept, Alignment::of<T>());
    T* dst = out.spare_capacity().data();
    // Each call returns the place after its last written value, and the next chunk goes on from
    // there. For offsets 0, 3, 5 and mask bits 1 0 1 0 1, chunk 0 writes two values and chunk 1
    // the third.
    T* const end = dst + kept;
    const BitBuffer& bits = mask.bit_buffer();
    for (size_t c = 0; c < chunked.nchunks(); ++c) {
      if (offsets[c] == offsets[c + 1]) continue;
      const T* src = PrimitiveArray::from_array(chunked.chunk(c))->as_slice<T>().data();
      dst = fixed_width::gather_set_bits(src, bits.slice(offsets[c], offsets[c + 1]), dst, end);
    }
    // The values were written into spare capacity, which the buffer does not count until its
    // length is set.
    out.set_len(kept);
    return PrimitiveArray::from_buffer(std::move(out).freeze(), std::move(validity)).into_array();
  });
}

// Short canonical chunks, each filtered by its own rows of the mask straight
// into one builder sized for the kept rows: neither the chunks nor their
// kept rows are concatenated afterwards.
TarnelResult<ArrayRef> filter_into_one(const ChunkedArray& chunked, const Mask& mask, ExecutionCtx& ctx) {
  if (mask.values() == nullptr) tarnel_stop("AllTrue and AllFalse are handled by filter fn");
  if (std::optional<ArrayRef> kept = filter_primitive_in_place(chunked, *mask.values())) return std::move(*kept);
  const std::span<const uint64_t> offsets = chunked.chunk_offsets();
  TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder,
                      try_builder_with_capacity(chunked.dtype(), mask.true_count()));
  for (size_t c = 0; c < chunked.nchunks(); ++c) {
    if (offsets[c] == offsets[c + 1]) continue;
    const Mask rows = mask.slice(offsets[c], offsets[c + 1]);
    if (rows.all_false()) continue;
    // A chunk kept whole goes into the builder directly and skips the filter step.
    if (rows.all_true()) {
      TN_TRY(chunked.chunk(c).append_to_builder(*builder, ctx));
      continue;
    }
    // Precondition of this function: a chunk that is kept in part must already be canonical, as it
    // is not executed here.
    const std::optional<Canonical> canonical = Canonical::try_from_array(chunked.chunk(c));
    if (!canonical) tarnel_stop("concatenated chunks are canonical");
    TN_ASSIGN_OR_RETURN(Canonical kept, filter_canonical(*canonical, rows, ctx));
    TN_TRY(std::move(kept).into_array().append_to_builder(*builder, ctx));
  }
  return builder->finish();
}

// Static entry points for the execute-parent adaptors registered below. They dereference
// from_array without a test, relying on registration under the Chunked id. An empty optional,
// which zip can return, means that the kernel declines.
struct ChunkedSelect {
  using Encoding = Chunked;
  static constexpr std::string_view name = "Chunked";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, ChunkedArray::from_array(values)->take(codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
  static TarnelResult<std::optional<ArrayRef>> filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
    const ChunkedArray chunked = *ChunkedArray::from_array(array);
    // One result array is built when the chunks are better joined first, their type is not
    // assembled over chunks, and a builder exists for it. Otherwise the result stays chunked, with
    // one piece per chunk that keeps rows.
    if (chunked_detail::concatenate_first(chunked) && !chunked_detail::assembled_over_chunks(array.dtype()) &&
        builder_exists_for(array.dtype())) {
      TN_ASSIGN_OR_RETURN(ArrayRef kept, filter_into_one(chunked, mask, ctx));
      return std::optional<ArrayRef>(std::move(kept));
    }
    TN_ASSIGN_OR_RETURN(ArrayRef kept, chunked.filter(mask));
    return std::optional<ArrayRef>(std::move(kept));
  }
  static TarnelResult<std::optional<ArrayRef>> mask(const ArrayRef& array, const ArrayRef& mask, ExecutionCtx&) {
    TN_ASSIGN_OR_RETURN(ArrayRef masked, ChunkedArray::from_array(array)->mask(mask));
    return std::optional<ArrayRef>(std::move(masked));
  }
  static TarnelResult<std::optional<ArrayRef>> slice(const ArrayRef& array, uint64_t start, uint64_t end) {
    TN_ASSIGN_OR_RETURN(ArrayRef sliced, ChunkedArray::from_array(array)->slice(start, end));
    return std::optional<ArrayRef>(std::move(sliced));
  }
  // Only when if_false is chunked too: the pieces follow both sides' chunks.
  static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx&) {
    return ChunkedArray::from_array(if_true)->zip(if_false, mask);
  }
};

}  // namespace

// Each entry is keyed by the parent's id and then the child's: it runs when that parent is
// executed over a chunked child.
void register_chunked_select(const EncodingTables& tables) {
  tables.execute_parent(Filter::id(), Chunked::id(),
                        registered_execute_parent_kernel<Chunked, FilterExecuteAdaptor<ChunkedSelect>>());
  tables.execute_parent(MaskFn::id(), Chunked::id(),
                        registered_execute_parent_kernel<Chunked, MaskExecuteAdaptor<ChunkedSelect>>());
  tables.execute_parent(Slice::id(), Chunked::id(),
                        registered_execute_parent_kernel<Chunked, SliceExecuteAdaptor<ChunkedSelect>>());
  // A dictionary over chunked values is a take, with the codes as indices.
  tables.execute_parent(Dict::id(), Chunked::id(),
                        registered_execute_parent_kernel<Chunked, TakeExecuteAdaptor<ChunkedSelect>>());
  tables.execute_parent(ZipFn::id(), Chunked::id(),
                        registered_execute_parent_kernel<Chunked, ZipExecuteAdaptor<ChunkedSelect>>());
}

}  // namespace tarnel
