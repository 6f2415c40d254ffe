// Some rows of an FSST node read by parts: the whole symbol table, and of the
// codes only the bytes of the rows asked for. The codes offsets child is
// fetched at each row and at the row after it (where the row's codes end)
// and read before any codes are asked for; the cut node gets offsets rebased
// onto the gathered codes. Nodes of the older form (the codes as a child) are
// read whole.
#include <cstring>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "array/fsst_rows.hpp"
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

// Each row and the row after it, sorted and distinct.
std::vector<uint64_t> row_bounds(std::span<const uint64_t> rows) {
  std::vector<uint64_t> out;
  out.reserve(2 * rows.size());
  for (const uint64_t row : rows) {
    if (out.empty() || out.back() < row) out.push_back(row);
    out.push_back(row + 1);
  }
  return out;
}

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
      return ChildFetch{plain(offsets), node.len + 1, row_bounds(node.rows)};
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

// Where each wanted row's codes lie, and the ranges of the codes buffer that
// hold them (the codes of consecutive rows in one range).
struct CodesPlan {
  PType offsets_ptype = PType::U8;
  std::vector<uint64_t> starts;
  std::vector<uint64_t> ends;
  std::vector<BufferRange> ranges;
};

TarnelResult<CodesPlan> plan_codes(const RowFetchInput& node) {
  if (node.children.size() <= kOffsetsChild || node.session == nullptr) {
    return TarnelError::other("FSST rows need their codes offsets first");
  }
  ExecutionCtx ctx(*node.session);
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(node.children[kOffsetsChild], ctx));
  if (!offsets.array().dtype().is_int()) {
    return TarnelError::invalid_argument(fmt::format("FSST codes offsets are {}", offsets.array().dtype()));
  }
  const std::vector<uint64_t> bounds = row_bounds(node.rows);
  if (offsets.array().len() != bounds.size()) {
    return TarnelError::other(fmt::format("Fetched {} codes offsets, expected {}", offsets.array().len(), bounds.size()));
  }
  const uint64_t codes_len = node.buffer_lengths[kCodesBuffer];
  CodesPlan plan;
  plan.offsets_ptype = offsets.ptype();
  TN_TRY(match_each_integer_ptype(offsets.ptype(), [&]<class O>() -> TarnelResult<void> {
    const std::span<const O> values = offsets.as_slice<O>();
    size_t at = 0;  // of the row in `bounds`; the next entry is the row after it
    for (const uint64_t row : node.rows) {
      while (bounds[at] != row) ++at;
      const O start = values[at];
      const O end = values[at + 1];
      // Rows are in order, so their codes must be too: the cut below walks
      // the ranges forward.
      const uint64_t previous_end = plan.ends.empty() ? 0 : plan.ends.back();
      if (is_negative(start) || end < start || widen(end) > codes_len || widen(start) < previous_end) {
        return TarnelError::invalid_argument(
            fmt::format("FSST row {} has codes {}..{} outside the {} code bytes", row, start, end, codes_len));
      }
      plan.starts.push_back(widen(start));
      plan.ends.push_back(widen(end));
      if (!plan.ranges.empty() && plan.ranges.back().offset + plan.ranges.back().length == widen(start)) {
        plan.ranges.back().length += widen(end) - widen(start);
      } else if (end > start) {
        plan.ranges.push_back({kCodesBuffer, widen(start), widen(end) - widen(start)});
      }
    }
    return ok();
  }));
  return plan;
}

TarnelResult<std::vector<BufferRange>> fsst_ranges(const RowFetchInput& node, size_t round,
                                                   std::span<const BufferHandle>) {
  std::vector<BufferRange> ranges;
  if (round > 0) return ranges;
  TN_ASSIGN_OR_RETURN(CodesPlan plan, plan_codes(node));
  ranges.push_back({kSymbolsBuffer, 0, node.buffer_lengths[kSymbolsBuffer]});
  ranges.push_back({kSymbolLengthsBuffer, 0, node.buffer_lengths[kSymbolLengthsBuffer]});
  ranges.insert(ranges.end(), plan.ranges.begin(), plan.ranges.end());
  return ranges;
}

TarnelResult<RowFetchParts> fsst_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(CodesPlan plan, plan_codes(node));
  if (fetched.size() != 2 + plan.ranges.size()) return TarnelError::other("FSST node is missing fetched codes");
  uint64_t total = 0;
  for (size_t i = 0; i < plan.starts.size(); ++i) total += plan.ends[i] - plan.starts[i];
  HostAllocation codes = HostAllocation::allocate(total, Alignment(1));
  BufferMut<uint64_t> rebased = BufferMut<uint64_t>::with_capacity(plan.starts.size() + 1);
  rebased.push(0);
  size_t piece = 0;
  uint64_t at = 0;
  for (size_t i = 0; i < plan.starts.size(); ++i) {
    const uint64_t n = plan.ends[i] - plan.starts[i];
    if (n > 0) {
      // The range holding this row's codes: rows are in order, so it is the
      // current one or a later one.
      while (piece < plan.ranges.size() && plan.ranges[piece].offset + plan.ranges[piece].length < plan.ends[i]) {
        ++piece;
      }
      if (piece == plan.ranges.size()) return TarnelError::other("FSST codes of a row were not fetched");
      TN_ASSIGN_OR_RETURN(ByteBuffer bytes, fetched[2 + piece].try_to_host());
      std::memcpy(codes.as_mut_bytes().data() + at, bytes.data() + (plan.starts[i] - plan.ranges[piece].offset), n);
    }
    at += n;
    rebased.push(at);
  }
  // The rebased offsets keep the stored type: they are no larger than the
  // ones they replace.
  const ArrayRef offsets = match_each_integer_ptype(plan.offsets_ptype, [&]<class O>() {
    BufferMut<O> narrowed = BufferMut<O>::with_capacity(rebased.len());
    for (const uint64_t v : rebased.as_slice()) narrowed.push(static_cast<O>(v));
    return PrimitiveArray::from_buffer_mut(std::move(narrowed), Validity::non_nullable()).into_array();
  });
  TN_ASSIGN_OR_RETURN(BufferHandle symbols, fetched[0].aligned(Alignment::of<uint64_t>()));
  RowFetchParts parts{{node.metadata.begin(), node.metadata.end()}, {}};
  parts.buffers.push_back(std::move(symbols));
  parts.buffers.push_back(fetched[1]);
  parts.buffers.emplace_back(std::move(codes).freeze());
  std::vector<ArrayRef> children(node.children.begin(), node.children.end());
  children[kOffsetsChild] = offsets;
  parts.children = std::move(children);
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
