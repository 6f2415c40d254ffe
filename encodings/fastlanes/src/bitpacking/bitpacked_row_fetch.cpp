// Some rows of a bit-packed node: only the words that hold their bits are
// read (one word of the value's lane, or two where the value crosses into
// the lane's next word), and the rows are packed again, at the same width,
// into blocks of their own. The patch indices come along whole; the values
// only of the patches of the rows.
#include <cstring>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/array/serde/row_fetch_patches.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/proto/encode.hpp>

#include "bitpacked_registration.hpp"
#include "tarnel/fastlanes/bitpacked_plugin.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"

namespace tarnel::fastlanes {

namespace {

// Metadata that passed `read_node`: the width is at most the bits of the type and the offset is
// below 1024. The shifts and slot lookups below rely on both.
struct PackedNode {
  unsigned width;
  uint64_t offset;
  uint64_t block_bytes;
  PType ptype;
  std::optional<PatchesMetadata> patches;
};

// The children before the validity: the patches' indices, values and chunk offsets.
size_t patch_children(const std::optional<PatchesMetadata>& patches) {
  if (!patches) return 0;
  return patches->chunk_offsets_ptype ? 3 : 2;
}

// Each hook decodes and checks the node anew through this function, so no state passes between
// them.
TarnelResult<PackedNode> read_node(const RowFetchInput& node) {
  TN_ASSIGN_OR_RETURN(BitPackedMetadata meta, BitPackedMetadata::decode(node.metadata));
  if (!node.dtype.is_primitive() || !ptype_is_int(node.dtype.as_ptype())) {
    return TarnelError::other(fmt::format("DType {} is not an integer type", node.dtype));
  }
  const PType ptype = node.dtype.as_ptype();
  // The offset is the position of row 0 inside the first block, hence below the block size.
  if (meta.bit_width > ptype_byte_width(ptype) * 8 || meta.offset >= FL_CHUNK_SIZE) {
    return TarnelError::other("Bit-packed node out of range");
  }
  // 1024 values of `bit_width` bits are 1024 / 8 = 128 bytes per bit of width.
  const uint64_t block_bytes = uint64_t{meta.bit_width} * 128;
  // Rounded up in 128 bits, so that a huge `len` cannot wrap and match a small buffer. A length of
  // 1000 at offset 100 gives (1100 + 1023) / 1024 = 2 blocks, which at width 3 must be 768 bytes.
  // At width 0 the buffer must be empty.
  const unsigned __int128 blocks = (static_cast<unsigned __int128>(node.len) + meta.offset + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  if (node.buffer_lengths.size() != 1 || blocks * block_bytes != node.buffer_lengths[0]) {
    return TarnelError::other("Bit-packed buffer does not hold the node's blocks");
  }
  return PackedNode{meta.bit_width, meta.offset, block_bytes, ptype, meta.patches};
}

TarnelResult<ChildFetch> bitpacked_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(PackedNode packed, read_node(node));
  const size_t patched = patch_children(packed.patches);
  // The cast needs `PatchChild` to number its members in child order: indices, values, chunk
  // offsets.
  if (index < patched) {
    return row_fetch::patch_child(node, *packed.patches, node.dtype, 0, static_cast<row_fetch::PatchChild>(index));
  }
  // What follows the patch children is the validity, asked for at the very rows of the node.
  TN_ASSIGN_OR_RETURN(DType validity, row_fetch::validity_child(node.dtype, index - patched));
  return ChildFetch{std::move(validity), node.len, std::vector<uint64_t>(node.rows.begin(), node.rows.end())};
}

// A dtype and an index do not tell whether a child belongs to the patches, so this refuses and
// `bitpacked_child_fetch` answers instead.
TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("The children of a bit-packed node are named by its metadata");
}

// Where the bits of the value at `row` lie: the byte offset in the buffer of
// the lane's word that holds its lowest bits, whether it goes on in the
// lane's next word (`lanes` words further), and its shift in the first.
struct ValueWords {
  uint64_t offset;
  bool crosses;
  unsigned shift;
};

// Take 32-bit values at width 5 and a slot in row 6 of its lane: its bits start at 30, so word 0
// holds two of them at shift 30, and since 30 + 5 > 32 the other three are in the lane's next
// word. The last row of a lane ends exactly on a word boundary, so a crossing value never leaves
// its block.
template <class U>
ValueWords value_words(const PackedNode& packed, uint64_t row) {
  constexpr unsigned B = fl_bits<U>;
  const uint64_t position = row + packed.offset;
  const FlSlot slot = fl_packed_slot<U>(position % FL_CHUNK_SIZE);
  const unsigned bit = slot.row * packed.width;
  const uint64_t word = (position / FL_CHUNK_SIZE) * fl_packed_words<U>(packed.width) +
                        uint64_t{bit / B} * fl_lanes<U> + slot.lane;
  return {word * sizeof(U), bit % B + packed.width > B, bit % B};
}

// Emits one or two ranges per row, in row order and without merging repeats. `cut_typed` consumes
// the words in this same order, so the two must change together.
template <class U>
std::vector<BufferRange> word_ranges(const RowFetchInput& node, const PackedNode& packed) {
  std::vector<BufferRange> ranges;
  ranges.reserve(node.rows.size() * 2);
  for (const uint64_t row : node.rows) {
    const ValueWords at = value_words<U>(packed, row);
    ranges.push_back(BufferRange{0, at.offset, sizeof(U)});
    // Lanes are interleaved, so the next word of a lane lies `fl_lanes` words on, not directly
    // behind.
    if (at.crosses) ranges.push_back(BufferRange{0, at.offset + fl_lanes<U> * sizeof(U), sizeof(U)});
  }
  return ranges;
}

TarnelResult<std::vector<BufferRange>> bitpacked_ranges(const RowFetchInput& node, size_t round,
                                                        std::span<const BufferHandle>) {
  // One round suffices, as the positions follow from the metadata without reading data.
  if (round > 0) return std::vector<BufferRange>{};
  TN_ASSIGN_OR_RETURN(PackedNode packed, read_node(node));
  // Width 0 stores no bits; `cut_typed` likewise expects no words then.
  if (packed.width == 0) return std::vector<BufferRange>{};
  return match_each_unsigned_integer_ptype(ptype_to_unsigned(packed.ptype),
                                           [&]<class U>() { return word_ranges<U>(node, packed); });
}

template <class U>
TarnelResult<U> fetched_word(std::span<const BufferHandle> fetched, size_t index) {
  if (index >= fetched.size()) return TarnelError::other("Bit-packed fetch lost a word");
  const ByteBuffer bytes = fetched[index].to_host();
  if (bytes.len() != sizeof(U)) return TarnelError::other("Bit-packed word of the wrong size");
  U word;
  // Copied rather than cast, since fetched bytes need not be aligned for U.
  std::memcpy(&word, bytes.data(), sizeof(U));
  return word;
}

template <class U>
TarnelResult<RowFetchParts> cut_typed(const RowFetchInput& node, const PackedNode& packed,
                                      std::span<const BufferHandle> fetched) {
  constexpr unsigned B = fl_bits<U>;
  const size_t n = node.rows.size();
  // Rounded up: 1500 rows need two blocks, the second padded with 548 zeros.
  const size_t out_blocks = (n + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  const size_t words = fl_packed_words<U>(packed.width);
  BufferMut<U> out = BufferMut<U>::with_capacity(out_blocks * words);
  if (packed.width > 0 && n > 0) {
    alignas(64) U values[FL_CHUNK_SIZE] = {};
    const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
    // Shifting by the full width of the type would be undefined, so that width gets its mask
    // separately.
    const U mask = packed.width < B ? static_cast<U>((U{1} << packed.width) - 1) : static_cast<U>(~U{0});
    size_t at = 0;
    size_t next = 0;  // the fetched word of the next value
    for (size_t k = 0; k < n; ++k) {
      const ValueWords place = value_words<U>(packed, node.rows[k]);
      TN_ASSIGN_OR_RETURN(const U low, fetched_word<U>(fetched, next++));
      U value = static_cast<U>(low >> place.shift);
      if (place.crosses) {
        TN_ASSIGN_OR_RETURN(const U high, fetched_word<U>(fetched, next++));
        // A crossing value has a shift above 0, so this shift stays below B. In the example of
        // shift 30, the high word moves up by 2 and its bits land right above the two low ones.
        value = static_cast<U>(value | static_cast<U>(high << (B - place.shift)));
      }
      // The mask drops the bits of neighbouring values that share the word.
      values[at++] = static_cast<U>(value & mask);
      if (at == FL_CHUNK_SIZE || k + 1 == n) {
        // The last block may be short, and `values` may still hold the block before it.
        for (size_t j = at; j < FL_CHUNK_SIZE; ++j) values[j] = U{0};
        kernels.pack(packed.width, values, out.spare_capacity().data());
        // Advancing the length moves the spare capacity on, so the next block is packed behind
        // this one.
        out.set_len(out.len() + words);
        at = 0;
      }
    }
    // Leftover words mean that the ranges and this loop disagree about which values cross.
    if (next != fetched.size()) return TarnelError::other("Bit-packed fetch got words it did not ask for");
  }
  // The rows were packed from the start of a block, so the offset becomes 0 whatever it was
  // before.
  BitPackedMetadata meta{.bit_width = packed.width, .offset = 0, .patches = std::nullopt};
  RowFetchParts parts;
  if (packed.patches) {
    const size_t patched = patch_children(packed.patches);
    if (node.children.size() < patched) return TarnelError::other("Bit-packed fetch lost its patches");
    TN_ASSIGN_OR_RETURN(row_fetch::RowPatches kept, row_fetch::patches_of_rows(node, *packed.patches, 0));
    meta.patches = kept.metadata;
    std::vector<ArrayRef> children = std::move(kept.children);
    // The cut patch children replace the leading ones; the validity, if present, is carried over
    // behind them.
    children.insert(children.end(), node.children.begin() + static_cast<ptrdiff_t>(patched), node.children.end());
    parts.children = std::move(children);
  }
  parts.metadata = proto::encode_to_vec(meta);
  parts.buffers.push_back(BufferHandle(std::move(out).freeze().into_byte_buffer()));
  return parts;
}

TarnelResult<RowFetchParts> bitpacked_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(PackedNode packed, read_node(node));
  return match_each_unsigned_integer_ptype(ptype_to_unsigned(packed.ptype), [&]<class U>() {
    return cut_typed<U>(node, packed, fetched);
  });
}

// `ranges` names the words to read and `cut` builds the smaller node from them and the fetched
// children.
constexpr RowFetchHook kBitPackedRowFetch{.name = "BitPacked",
                                          .child_dtype = no_plain_child,
                                          .ranges = bitpacked_ranges,
                                          .cut = bitpacked_cut,
                                          .child_fetch = bitpacked_child_fetch};

}  // namespace

void register_bitpacked_row_fetch(const EncodingTables& tables) {
  tables.row_fetch(BitPacked::id(), kBitPackedRowFetch);
}

}  // namespace tarnel::fastlanes
