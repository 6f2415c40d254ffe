/*
 * Reads several ranges through the single-range read, and builds the error for a short fill.
 */
#include "tarnel/io/read_at.hpp"

namespace tarnel {

asio::awaitable<TarnelResult<std::vector<BufferHandle>>> TarnelReadAt::read_ranges(std::vector<ReadRange> ranges,
                                                                                  Alignment alignment) const {
  std::vector<BufferHandle> out;
  out.reserve(ranges.size());
  for (const ReadRange& r : ranges) {
    // One read at a time, so the buffers keep the order of the ranges; the first error ends the
    // loop and drops those gathered so far.
    TN_CO_ASSIGN_OR_RETURN(BufferHandle bytes, co_await read_at(r.offset, r.length, alignment));
    out.push_back(std::move(bytes));
  }
  co_return out;
}

TarnelError failed_to_fill_whole_buffer() { return TarnelError::io_message("failed to fill whole buffer"); }

}  // namespace tarnel
