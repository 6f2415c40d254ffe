#include <cstring>

#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/serde/row_fetch.hpp>
#include <tarnel/buffer/buffer_handle.hpp>

#include "tarnel/fuzz/input_layouts.hpp"
#include "tarnel/fuzz/targets.hpp"

namespace tarnel::fuzz {

TarnelResult<void> run_row_fetch(std::span<const uint8_t> input) {
  const TarnelSession& session = fuzz_session();
  TN_ASSIGN_OR_RETURN(MessageInput in, read_message_input(input, true));
  // A message: the data region, the tree, the tree's length in the last four bytes.
  if (in.message.size() < 4) return TarnelError::invalid_argument("fuzz message without its tree length");
  uint32_t tree_len = 0;
  std::memcpy(&tree_len, in.message.data() + in.message.size() - 4, 4);
  if (tree_len > in.message.size() - 4) return TarnelError::invalid_argument("fuzz tree longer than its message");
  const size_t region_len = in.message.size() - 4 - tree_len;
  // Byte alignment: the ranges of a fetch start anywhere in the region.
  const ByteBuffer region = ByteBuffer::copy_from(in.message.first(region_len));
  const ByteBuffer tree = aligned_copy(in.message.subspan(region_len, tree_len));

  const size_t wanted = in.rows.size();
  TN_ASSIGN_OR_RETURN(std::optional<RowFetch> fetch, RowFetch::plan(tree, ReadContext(message_ids()), session,
                                                                    in.dtype, in.len, std::move(in.rows)));
  if (!fetch) return {};  // an encoding without a hook: read whole elsewhere
  TN_ASSIGN_OR_RETURN(std::vector<ByteRange> ranges, fetch->next_round());
  while (!ranges.empty()) {
    std::vector<BufferHandle> bytes;
    for (const ByteRange& r : ranges) {
      // The reader of a segment refuses such a range the same way.
      if (r.offset > region.len() || r.length > region.len() - r.offset) {
        return TarnelError::invalid_argument("row fetch range past the data region");
      }
      bytes.emplace_back(region.slice(r.offset, r.offset + r.length));
    }
    TN_TRY(fetch->supply(bytes));
    TN_ASSIGN_OR_RETURN(ranges, fetch->next_round());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef rows, fetch->build());
  if (rows.len() != wanted) broken_promise("row fetch built another number of rows");
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(rows, ctx));
  (void)canonical;
  return {};
}

}  // namespace tarnel::fuzz
