// Some rows of a Pcodec node: a page decodes on its own with its chunk's
// metadata, so only the pages holding the rows' values are read, with the
// metadata of their chunks. Which stored values the rows have follows from
// the validity, so a nullable node's validity is fetched whole first. The
// rows come back as their values.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/array/serde/row_fetch_offsets.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "pco_registration.hpp"
#include "tarnel/pco/pco.hpp"
#include "tarnel/pco/pco_plugin.hpp"

namespace tarnel::pco {

namespace {

// A page holding some of the rows' values.
struct Page {
  size_t chunk;
  size_t index;          // among all pages, counted across chunks
  uint64_t first_value;  // the position of its first value among the stored ones
  uint32_t n_values;
};

// What the rows need: for each, whether it is valid and where its value
// lies among the stored ones; the pages holding those, in order.
struct PagePlan {
  PcoMetadata metadata;
  std::vector<uint64_t> valid_rows;  // positions among the rows
  std::vector<uint64_t> positions;   // of each valid row's value
  std::vector<size_t> chunks;        // holding the pages, ascending
  std::vector<Page> pages;
};

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("The validity of a Pcodec node is fetched whole");
}

TarnelResult<ChildFetch> pco_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(DType validity, row_fetch::validity_child(node.dtype, index));
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, row_fetch::all_rows(node.len));
  return ChildFetch{std::move(validity), node.len, std::move(rows)};
}

TarnelResult<PagePlan> plan_pages(const RowFetchInput& node) {
  if (node.session == nullptr) return TarnelError::other("Pcodec rows need their validity first");
  if (!node.dtype.is_primitive() || !is_supported_ptype(node.dtype.as_ptype())) {
    return TarnelError::other(fmt::format("Pcodec does not support {}", node.dtype));
  }
  PagePlan plan;
  if (!node.metadata.empty()) {
    TN_ASSIGN_OR_RETURN(plan.metadata, PcoMetadata::decode(node.metadata));
  }
  uint64_t stored = 0;
  size_t n_pages = 0;
  for (const PcoChunkInfo& chunk : plan.metadata.chunks) {
    n_pages += chunk.pages.size();
    for (const PcoPageInfo& page : chunk.pages) stored += page.n_values;
  }
  if (node.buffer_lengths.size() != plan.metadata.chunks.size() + n_pages) {
    return TarnelError::other(fmt::format("Pcodec node has {} buffers for {} chunks of {} pages",
                                          node.buffer_lengths.size(), plan.metadata.chunks.size(), n_pages));
  }
  // A row is valid when one more valid row lies before the next; its value
  // is the one after those before it.
  const std::vector<uint64_t> bounds = row_fetch::offset_rows(node.rows);
  std::vector<uint64_t> before = bounds;
  uint64_t valid = node.len;
  if (!node.children.empty()) {
    ExecutionCtx ctx(*node.session);
    TN_ASSIGN_OR_RETURN(Mask mask, Validity::from_array(node.children[0]).to_logical(node.len, ctx));
    before = mask.true_counts_before(bounds);
    valid = mask.true_count();
  }
  if (stored != valid) {
    return TarnelError::other(fmt::format("Pcodec pages hold {} values but the array has {} valid rows", stored, valid));
  }
  size_t at = 0;  // of the row in `bounds`
  for (size_t i = 0; i < node.rows.size(); ++i) {
    while (bounds[at] != node.rows[i]) ++at;
    if (before[at + 1] == before[at]) continue;
    plan.valid_rows.push_back(i);
    plan.positions.push_back(before[at]);
  }
  uint64_t first = 0;
  size_t index = 0;
  size_t next = 0;  // the first value not yet placed in a page
  for (size_t c = 0; c < plan.metadata.chunks.size(); ++c) {
    for (const PcoPageInfo& page : plan.metadata.chunks[c].pages) {
      const uint64_t end = first + page.n_values;
      if (next < plan.positions.size() && plan.positions[next] < end) {
        if (plan.chunks.empty() || plan.chunks.back() != c) plan.chunks.push_back(c);
        plan.pages.push_back({c, index, first, page.n_values});
        while (next < plan.positions.size() && plan.positions[next] < end) ++next;
      }
      first = end;
      ++index;
    }
  }
  return plan;
}

TarnelResult<std::vector<BufferRange>> pco_ranges(const RowFetchInput& node, size_t round,
                                                  std::span<const BufferHandle>) {
  std::vector<BufferRange> ranges;
  if (round > 0) return ranges;
  TN_ASSIGN_OR_RETURN(PagePlan plan, plan_pages(node));
  const size_t n_chunks = plan.metadata.chunks.size();
  for (const size_t c : plan.chunks) ranges.push_back({c, 0, node.buffer_lengths[c]});
  for (const Page& page : plan.pages) ranges.push_back({n_chunks + page.index, 0, node.buffer_lengths[n_chunks + page.index]});
  return ranges;
}

TarnelResult<RowFetchParts> pco_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(PagePlan plan, plan_pages(node));
  if (fetched.size() != plan.chunks.size() + plan.pages.size()) {
    return TarnelError::other("Pcodec fetch lost a chunk or a page");
  }
  // The pages read make a node of their own, all valid, which decodes them.
  PcoData data;
  data.ptype = node.dtype.as_ptype();
  data.metadata.header = plan.metadata.header;
  for (size_t k = 0; k < plan.chunks.size(); ++k) {
    TN_ASSIGN_OR_RETURN(ByteBuffer meta, fetched[k].try_to_host());
    data.chunk_metas.push_back(std::move(meta));
    data.metadata.chunks.emplace_back();
  }
  size_t chunk = 0;
  for (size_t k = 0; k < plan.pages.size(); ++k) {
    while (plan.chunks[chunk] != plan.pages[k].chunk) ++chunk;
    TN_ASSIGN_OR_RETURN(ByteBuffer page, fetched[plan.chunks.size() + k].try_to_host());
    data.pages.push_back(std::move(page));
    data.metadata.chunks[chunk].pages.push_back(PcoPageInfo{plan.pages[k].n_values});
    data.unsliced_n_rows += plan.pages[k].n_values;
  }
  data.slice_stop = data.unsliced_n_rows;
  ExecutionCtx ctx(*node.session);
  TN_ASSIGN_OR_RETURN(ArrayRef decoded, decompress(data, Validity::non_nullable(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(decoded, ctx));
  TN_ASSIGN_OR_RETURN(ByteBuffer host, values.buffer().try_to_host());
  const std::span<const uint8_t> bytes = host.as_slice();

  const uint64_t width = ptype_byte_width(data.ptype);
  BufferMut<uint8_t> gathered = BufferMut<uint8_t>::with_capacity_aligned(plan.positions.size() * width,
                                                                          Alignment(width));
  size_t page = 0;
  uint64_t page_start = 0;  // of the page among the decoded values
  for (const uint64_t position : plan.positions) {
    while (position >= plan.pages[page].first_value + plan.pages[page].n_values) {
      page_start += plan.pages[page].n_values;
      ++page;
    }
    const uint64_t at = (page_start + position - plan.pages[page].first_value) * width;
    gathered.extend_from_slice(bytes.subspan(at, width));
  }
  const Validity validity = !node.dtype.is_nullable()  ? Validity::non_nullable()
                            : node.children.empty()     ? Validity::all_valid()
                                                        : Validity::from_mask(Mask::from_indices(node.rows.size(),
                                                                                                 plan.valid_rows),
                                                                              Nullability::Nullable);
  TN_ASSIGN_OR_RETURN(PrimitiveArray rows, PrimitiveArray::from_valid_values(std::move(gathered).freeze(), data.ptype,
                                                                             validity, node.rows.size(), ctx));
  return RowFetchParts::of_array(std::move(rows).into_array());
}

constexpr RowFetchHook kPcoRowFetch{.name = "Pco",
                                    .child_dtype = no_plain_child,
                                    .ranges = pco_ranges,
                                    .cut = pco_cut,
                                    .child_fetch = pco_child_fetch,
                                    .needs_children = true};

}  // namespace

void register_pco_row_fetch(const EncodingTables& tables) { tables.row_fetch(Pco::id(), kPcoRowFetch); }

}  // namespace tarnel::pco
