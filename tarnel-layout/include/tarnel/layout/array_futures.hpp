#pragma once
// Awaiting the array futures of several children (chunks of a range, fields
// of a struct) together: each runs as its own task on the session's runtime,
// so their segment reads are in flight at once and the read driver can merge
// neighbours, while the answers are taken in the order given.
//
// How many run at once is `ReadConcurrency::max_in_flight` when the session
// holds one, else the runtime's worker count: enough to keep every worker
// decoding without holding the decoded arrays of a whole file in memory.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <tarnel/session/session.hpp>

#include "tarnel/layout/mask_future.hpp"

namespace tarnel {

struct ReadConcurrency {
  static constexpr std::string_view type_path = "tarnel_layout::session::ReadConcurrency";
  std::optional<std::size_t> max_in_flight;  // none: one per runtime worker
  void fmt_debug(DebugWriter& w) const { w.record("ReadConcurrency").field("max_in_flight", max_in_flight).finish(); }
};

// The number of child futures a reader keeps running at once (at least 1).
std::size_t read_concurrency(const TarnelSession& session);

// The arrays of `futures` in the order given. The first error in that order is the result; the futures still
// running are then cancelled. A single future is awaited in place. Futures
// that read few rows by parts run together too: each waits on a few rounds
// of reads (the blocking pool and back, or the tree, then the rows), which
// overlap far better than one field after another (1,000 scattered rows of
// a 15-column table: 0.10 s together against 0.18 s in turn, medians of 11
// alternating runs).
asio::awaitable<TarnelResult<std::vector<ArrayRef>>> await_in_order(TarnelSession session,
                                                                    std::vector<ArrayFuture> futures);

}  // namespace tarnel
