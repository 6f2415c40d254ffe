// Some rows of an FSST node read by parts: the whole symbol table, and of the
// codes only the bytes of the rows asked for. The codes offsets child is
// fetched at each row and at the row after it (where the row's codes end)
// and read before any codes are asked for; the cut node gets offsets rebased
// onto the gathered codes. Nodes of the older form (the codes as a child) are
// read whole.

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/array/serde/row_fetch_offsets.hpp>

#include "fsst_registration.hpp"
#include "tarnel/fsst/fsst_plugin.hpp"

namespace tarnel::fsst {

namespace {

constexpr size_t kSymbolsBuffer = 0;
constexpr size_t kSymbolLengthsBuffer = 1;
constexpr size_t kCodesBuffer = 2;
constexpr size_t kOffsetsChild = 1;

TarnelResult<PType> stored_ptype(int32_t code) {
  if (code < 0 || code > 10) return TarnelError::other(fmt::format("Invalid PType {}", code));
  return static_cast<PType>(code);
}

DType plain(PType ptype) { return DType::primitive(ptype, Nullability::NonNullable); }

TarnelResult<ChildFetch> fsst_child_fetch(const RowFetchInput& node, size_t index) {
  if (node.buffer_lengths.size() != 3) return TarnelError::other("Older FSST nodes are read whole");
  TN_ASSIGN_OR_RETURN(FSSTMetadata metadata, FSSTMetadata::decode(node.metadata));
  std::vector<uint64_t> rows(node.rows.begin(), node.rows.end());
  switch (index) {
    case 0: {
      TN_ASSIGN_OR_RETURN(PType lengths, stored_ptype(metadata.uncompressed_lengths_ptype));
      return ChildFetch{plain(lengths), node.len, std::move(rows)};
    }
    case kOffsetsChild: {
      TN_ASSIGN_OR_RETURN(PType offsets, stored_ptype(metadata.codes_offsets_ptype));
      if (node.len == UINT64_MAX) return TarnelError::other("FSST node has no room for its offsets");
      return ChildFetch{plain(offsets), node.len + 1, row_fetch::offset_rows(node.rows)};
    }
    case 2:
      return ChildFetch{DType::boolean(Nullability::NonNullable), node.len, std::move(rows)};
    default:
      return TarnelError::other(fmt::format("FSST nodes have no child {}", index));
  }
}

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("FSST children are fetched by their own rows");
}

// Where each wanted row's codes lie.
TarnelResult<row_fetch::RowSpans> code_spans(const RowFetchInput& node) {
  if (node.children.size() <= kOffsetsChild || node.session == nullptr) {
    return TarnelError::other("FSST rows need their codes offsets first");
  }
  return row_fetch::row_spans(node.children[kOffsetsChild], node.rows, node.buffer_lengths[kCodesBuffer],
                              "FSST code bytes", *node.session);
}

TarnelResult<std::vector<BufferRange>> fsst_ranges(const RowFetchInput& node, size_t round,
                                                   std::span<const BufferHandle>) {
  std::vector<BufferRange> ranges;
  if (round > 0) return ranges;
  TN_ASSIGN_OR_RETURN(row_fetch::RowSpans spans, code_spans(node));
  ranges.push_back({kSymbolsBuffer, 0, node.buffer_lengths[kSymbolsBuffer]});
  ranges.push_back({kSymbolLengthsBuffer, 0, node.buffer_lengths[kSymbolLengthsBuffer]});
  const std::vector<BufferRange> codes = row_fetch::span_ranges(spans, kCodesBuffer);
  ranges.insert(ranges.end(), codes.begin(), codes.end());
  return ranges;
}

TarnelResult<RowFetchParts> fsst_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(row_fetch::RowSpans spans, code_spans(node));
  if (fetched.size() < 2) return TarnelError::other("FSST node is missing fetched symbols");
  TN_ASSIGN_OR_RETURN(BufferHandle codes, row_fetch::gather_spans(spans, fetched.subspan(2)));
  TN_ASSIGN_OR_RETURN(BufferHandle symbols, fetched[0].aligned(Alignment::of<uint64_t>()));
  std::vector<ArrayRef> children(node.children.begin(), node.children.end());
  children[kOffsetsChild] = row_fetch::rebased_offsets(spans);
  RowFetchParts parts =
      RowFetchParts::with_children({node.metadata.begin(), node.metadata.end()}, std::move(children));
  parts.buffers.push_back(std::move(symbols));
  parts.buffers.push_back(fetched[1]);
  parts.buffers.push_back(std::move(codes));
  return parts;
}

constexpr RowFetchHook kFsstRowFetch{.name = "FSST",
                                     .child_dtype = no_plain_child,
                                     .ranges = fsst_ranges,
                                     .cut = fsst_cut,
                                     .child_fetch = fsst_child_fetch,
                                     .needs_children = true};

}  // namespace

void register_fsst_row_fetch(const EncodingTables& tables) { tables.row_fetch(FSST::id(), kFsstRowFetch); }

}  // namespace tarnel::fsst
