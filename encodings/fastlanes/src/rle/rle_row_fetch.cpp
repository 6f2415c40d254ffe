// Some rows of a run-length node: the rows' run indices (with their
// validity) and every chunk's value offset (one entry per 1024 positions),
// then, once those are read, just the run values the rows name. The rows
// come back as their values.
#include <algorithm>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "rle_chunks.hpp"
#include "rle_registration.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"
#include "tarnel/fastlanes/rle.hpp"

namespace tarnel::fastlanes {

namespace {

// Fetches selected rows of a run-length node in two rounds and rebuilds them as a primitive array.
// The first round reads the rows' indices and the chunk offsets; from these `values_of_rows` works
// out where each valid row's value lies, and the second round reads those positions of the values
// child. `rle_cut` then repeats the same computation to put the fetched values back in row order.
// Both sides must therefore sort and deduplicate the positions in the same way. The child numbers
// here must match the slot order that `rle_metadata` validates.
constexpr size_t kValuesChild = 0;
constexpr size_t kIndicesChild = 1;
constexpr size_t kOffsetsChild = 2;

DType indices_dtype(const RowFetchInput& node, const RLEMetadata& meta) {
  return DType::primitive(plugin_input::ptype_of_code(meta.indices_ptype), node.dtype.nullability());
}

DType offsets_dtype(const RLEMetadata& meta) {
  return DType::primitive(plugin_input::ptype_of_code(meta.values_idx_offsets_ptype), Nullability::NonNullable);
}

// The metadata, its shape checked as the node's own construction checks it
// (on stand-ins of the children's types and lengths, which it reads no
// further): the rows' positions then lie within the indices.
TarnelResult<RLEMetadata> rle_metadata(const RowFetchInput& node) {
  if (!node.dtype.is_primitive()) return TarnelError::other(fmt::format("DType {} is not a primitive type", node.dtype));
  if (node.child_count != 3) return TarnelError::other(fmt::format("RLEArray expects 3 children, got {}", node.child_count));
  TN_ASSIGN_OR_RETURN(RLEMetadata meta, RLEMetadata::decode(node.metadata));
  TN_ASSIGN_OR_RETURN(RLEData data, RLEData::try_new(meta.offset));
  const DType values = DType::primitive(node.dtype.as_ptype(), Nullability::NonNullable);
  // Constant arrays give validation a dtype and a length for each child without reading the
  // child's data.
  const ArrayRef slots[] = {ConstantArray::make(Scalar::zero_value(values), meta.values_len),
                            ConstantArray::make(Scalar::zero_value(indices_dtype(node, meta)), meta.indices_len),
                            ConstantArray::make(Scalar::zero_value(offsets_dtype(meta)), meta.values_idx_offsets_len)};
  TN_TRY(RLE::validate(data, node.dtype, node.len, slots));
  return meta;
}

// Where each valid row's value lies among the run values, checked as
// `scalar_at` checks it, and which rows are valid.
struct RowValues {
  std::vector<uint64_t> valid_rows;  // positions among the rows
  std::vector<uint64_t> positions;   // of each valid row's value
};

TarnelResult<RowValues> values_of_rows(const RowFetchInput& node, const RLEMetadata& meta) {
  // The size test comes first because the indexing after it needs at least three entries. The
  // values entry is not tested, as this also runs before the values are fetched.
  if (node.children.size() <= kOffsetsChild || !node.children[kIndicesChild] || !node.children[kOffsetsChild] ||
      node.session == nullptr) {
    return TarnelError::other("RLE values need the rows' indices and the chunk offsets first");
  }
  ExecutionCtx ctx(*node.session);
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> offsets, row_fetch::unsigned_values(node.children[kOffsetsChild], *node.session));
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(node.children[kIndicesChild], ctx));
  // The loop below reads `runs[i]` for each requested row and indexes `offsets` by chunk, so both
  // lengths are settled first.
  if (indices.array().len() != node.rows.size() || offsets.size() != meta.values_idx_offsets_len) {
    return TarnelError::other("RLE indices or chunk offsets fetched do not match the rows");
  }
  TN_ASSIGN_OR_RETURN(Validity validity, indices.array().validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(node.rows.size(), ctx));
  const MaskValues* bits = valid.values();
  RowValues out;
  TN_TRY(match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<void> {
    const std::span<const I> runs = indices.as_slice<I>();
    for (size_t i = 0; i < node.rows.size(); ++i) {
      // A null row is skipped before its index is looked at, so whatever number is stored under
      // the null can neither cause an error nor request a value. It also gets no entry in `out`,
      // which is why `valid_rows` and `positions` can be shorter than the rows.
      if (valid.all_false() || (bits != nullptr && !bits->bit_buffer().value(i))) continue;
      // Chunks are counted from the start of the indices child, not from the node's first row.
      // With 1024 positions per chunk, offset 100 and row 2000 give position 2100, which is in
      // chunk 2.
      const uint64_t chunk = (meta.offset + node.rows[i]) / FL_CHUNK_SIZE;
      if (chunk >= offsets.size()) return TarnelError::other("RLE rows outside their chunks");
      // Offsets are taken relative to the first entry, which need not be zero. For offsets 40, 43,
      // 50, chunk 1 starts at value 3 and the next chunk at 10. The last chunk has no next entry,
      // so `next` is empty there and the length of the values is passed along as well.
      const std::optional<uint64_t> next =
          chunk + 1 < offsets.size() ? std::optional<uint64_t>(offsets[chunk + 1] - offsets[0]) : std::nullopt;
      TN_ASSIGN_OR_RETURN(ChunkValues values, chunk_values(chunk, offsets[chunk] - offsets[0], next, meta.values_len));
      TN_ASSIGN_OR_RETURN(uint64_t at, run_value_position(values, runs[i], chunk));
      out.valid_rows.push_back(i);
      out.positions.push_back(at);
    }
    return ok();
  }));
  return out;
}

TarnelResult<ChildFetch> rle_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(RLEMetadata meta, rle_metadata(node));
  switch (index) {
    case kIndicesChild: {
      std::vector<uint64_t> positions;
      positions.reserve(node.rows.size());
      // Row 0 of the node sits at `meta.offset` within the indices, so each row is shifted by it.
      for (const uint64_t row : node.rows) positions.push_back(meta.offset + row);
      return ChildFetch{indices_dtype(node, meta), meta.indices_len, std::move(positions)};
    }
    case kOffsetsChild: {
      // All offsets are fetched, however few the rows: a lookup needs entry 0 as well as the
      // chunk's own and the following one, and `values_of_rows` insists on the full length.
      TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, row_fetch::all_rows(meta.values_idx_offsets_len));
      return ChildFetch{offsets_dtype(meta), meta.values_idx_offsets_len, std::move(rows)};
    }
    case kValuesChild: {
      // With no children yet, the positions cannot be computed, so this child asks to come after
      // the others.
      if (node.children.empty()) return ChildFetch::after_other_children();
      TN_ASSIGN_OR_RETURN(RowValues values, values_of_rows(node, meta));
      std::vector<uint64_t> positions = std::move(values.positions);
      // Rows in the same run share a value, so positions 7, 3, 7 become a request for 3, 7.
      std::sort(positions.begin(), positions.end());
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      return ChildFetch{DType::primitive(node.dtype.as_ptype(), Nullability::NonNullable), meta.values_len,
                        std::move(positions)};
    }
    default:
      return TarnelError::other(fmt::format("A run-length node has no child {}", index));
  }
}

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("Run-length children are fetched by their own rows");
}

TarnelResult<RowFetchParts> rle_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  TN_ASSIGN_OR_RETURN(RLEMetadata meta, rle_metadata(node));
  TN_ASSIGN_OR_RETURN(RowValues rows, values_of_rows(node, meta));
  // The values fetched, at the rows' positions sorted and distinct.
  std::vector<uint64_t> fetched = rows.positions;
  std::sort(fetched.begin(), fetched.end());
  fetched.erase(std::unique(fetched.begin(), fetched.end()), fetched.end());
  ExecutionCtx ctx(*node.session);
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(node.children[kValuesChild], ctx));
  // Guards the copy below: each slot found in `fetched` must also exist in the values read.
  if (values.array().len() != fetched.size()) return TarnelError::other("RLE values fetched do not match the rows");
  TN_ASSIGN_OR_RETURN(ByteBuffer host, values.buffer().try_to_host());
  const std::span<const uint8_t> bytes = host.as_slice();
  const uint64_t width = ptype_byte_width(values.ptype());
  // Room for the valid rows only, aligned to the value width because the bytes become typed
  // values.
  BufferMut<uint8_t> gathered =
      BufferMut<uint8_t>::with_capacity_aligned(rows.positions.size() * width, Alignment(width));
  for (const uint64_t position : rows.positions) {
    // Each position is in `fetched`, so the search finds its exact slot. With positions 7, 3, 7
    // and `fetched` 3, 7 the slots are 1, 0, 1; at width 4 the first copy takes bytes 4 to 7.
    const auto at = static_cast<uint64_t>(std::lower_bound(fetched.begin(), fetched.end(), position) - fetched.begin());
    gathered.extend_from_slice(bytes.subspan(at * width, width));
  }
  TN_ASSIGN_OR_RETURN(Validity indices_validity, node.children[kIndicesChild].validity());
  const Validity validity = node.dtype.is_nullable() ? indices_validity : Validity::non_nullable();
  // `gathered` holds values for the valid rows alone, in row order, while the length passed counts
  // the null rows too; the validity tells where the values belong.
  TN_ASSIGN_OR_RETURN(PrimitiveArray out, PrimitiveArray::from_valid_values(std::move(gathered).freeze(),
                                                                            node.dtype.as_ptype(), validity,
                                                                            node.rows.size(), ctx));
  return RowFetchParts::of_array(std::move(out).into_array());
}

// The node has no buffers of its own, and `child_dtype` answers with an error because each child
// needs its own set of rows, which `child_fetch` supplies.
constexpr RowFetchHook kRLERowFetch{.name = "RLE",
                                    .child_dtype = no_plain_child,
                                    .ranges = row_fetch::no_buffers,
                                    .cut = rle_cut,
                                    .child_fetch = rle_child_fetch};

}  // namespace

void register_rle_row_fetch(const EncodingTables& tables) { tables.row_fetch(RLE::id(), kRLERowFetch); }

}  // namespace tarnel::fastlanes
