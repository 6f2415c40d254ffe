// Some rows of a view node, in two rounds: first the rows' views (16 bytes
// each, at row * 16 of the last buffer), then the bytes the longer values'
// views point at. The cut node has one data buffer holding those values.

#include <cstring>

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_binary_view.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"
#include "varbinview_registration.hpp"

namespace tarnel {
namespace {

constexpr uint64_t kViewWidth = sizeof(BinaryView);

TarnelResult<size_t> views_buffer(const RowFetchInput& node) {
  if (node.buffer_lengths.empty() || static_cast<unsigned __int128>(node.len) * kViewWidth != node.buffer_lengths.back()) {
    return TarnelError::other(fmt::format("View node's last buffer does not hold {} views", node.len));
  }
  return node.buffer_lengths.size() - 1;
}

// The views of the rows, from the first round's bytes.
TarnelResult<std::span<const BinaryView>> row_views(const RowFetchInput& node, std::span<const BufferHandle> fetched,
                                                    BufferHandle& holder) {
  const size_t runs = row_fetch::fixed_width_ranges(node.rows, kViewWidth, 0).size();
  if (fetched.size() < runs) return TarnelError::other("View node is missing the bytes of its views");
  TN_ASSIGN_OR_RETURN(holder, row_fetch::gather_fixed_width(node.rows, kViewWidth, fetched.first(runs),
                                                            Alignment(alignof(BinaryView))));
  const ByteBuffer& bytes = holder.expect_host();
  return std::span<const BinaryView>(reinterpret_cast<const BinaryView*>(bytes.data()), node.rows.size());
}

// Whether the view's value lies in one of the node's data buffers; a view
// pointing elsewhere stays for the plug-in to judge (it may be a null row's).
bool points_inside(const BinaryView& view, const RowFetchInput& node, size_t data_buffers) {
  return view.buffer_index() < data_buffers &&
         uint64_t{view.offset()} + view.len() <= node.buffer_lengths[view.buffer_index()];
}

TarnelResult<std::vector<BufferRange>> varbinview_ranges(const RowFetchInput& node, size_t round,
                                                         std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(size_t data_buffers, views_buffer(node));
  if (round == 0) return row_fetch::fixed_width_ranges(node.rows, kViewWidth, data_buffers);
  std::vector<BufferRange> ranges;
  if (round > 1) return ranges;
  BufferHandle holder;
  TN_ASSIGN_OR_RETURN(std::span<const BinaryView> views, row_views(node, fetched, holder));
  for (const BinaryView& view : views) {
    if (view.is_inlined() || !points_inside(view, node, data_buffers)) continue;
    ranges.push_back({view.buffer_index(), view.offset(), view.len()});
  }
  return ranges;
}

TarnelResult<RowFetchParts> varbinview_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(size_t data_buffers, views_buffer(node));
  BufferHandle holder;
  TN_ASSIGN_OR_RETURN(std::span<const BinaryView> views, row_views(node, fetched, holder));
  const size_t runs = row_fetch::fixed_width_ranges(node.rows, kViewWidth, 0).size();
  std::span<const BufferHandle> values = fetched.subspan(runs);  // the second round's, in the views' order
  uint64_t total = 0;
  for (const BufferHandle& value : values) total += value.len();
  if (total > UINT32_MAX) return TarnelError::other("The fetched values of a view node exceed 4 GiB");

  HostAllocation data = HostAllocation::allocate(total, Alignment(1));
  std::vector<BinaryView> cut(views.begin(), views.end());
  size_t next = 0;
  uint64_t at = 0;
  for (BinaryView& view : cut) {
    if (view.is_inlined()) continue;
    if (!points_inside(view, node, data_buffers)) {
      view = view.with_location(UINT32_MAX, 0);  // still outside every data buffer
      continue;
    }
    if (next >= values.size()) return TarnelError::other("View node is missing the bytes of a value");
    TN_ASSIGN_OR_RETURN(ByteBuffer bytes, values[next++].try_to_host());
    std::memcpy(data.as_mut_bytes().data() + at, bytes.data(), bytes.len());
    view = view.with_location(0, static_cast<uint32_t>(at));
    at += bytes.len();
  }
  HostAllocation out = HostAllocation::allocate(cut.size() * kViewWidth, Alignment(alignof(BinaryView)));
  if (!cut.empty()) std::memcpy(out.as_mut_bytes().data(), cut.data(), cut.size() * kViewWidth);

  RowFetchParts parts{{node.metadata.begin(), node.metadata.end()}, {}};
  if (total > 0) parts.buffers.emplace_back(std::move(data).freeze());
  parts.buffers.emplace_back(std::move(out).freeze());
  return parts;
}

constexpr RowFetchHook kVarBinViewRowFetch{"VarBinView", row_fetch::validity_child, varbinview_ranges,
                                           varbinview_cut};

}  // namespace

void register_varbinview_row_fetch(const EncodingTables& tables) {
  tables.row_fetch(VarBinView::id(), kVarBinViewRowFetch);
}

}  // namespace tarnel
