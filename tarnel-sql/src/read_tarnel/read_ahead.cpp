#include "read_tarnel/read_ahead.hpp"

#include <tarnel/scan/prune_ahead.hpp>
#include <tarnel/scan/tuning.hpp>

namespace tarnel::sql::read_tarnel {

ReadAheadEnd::~ReadAheadEnd() {
  if (!ahead_ || queued_) return;
  {
    const std::lock_guard<std::mutex> lock(ahead_->mutex);
    if (!ahead_->splits_to_share) ahead_->splits_to_share = ahead_->stream.scan().split_count();
    ahead_->stopped = true;
  }
  ahead_->tell_arrived(true);
}

asio::awaitable<void> read_ahead(ReadAheadEnd end, Receiver<char> credits, size_t threads) {
  ReadAhead* const ahead = &end.ahead();
  // Pruned ahead only under a filter: every split of a scan without one
  // keeps its selected rows. A failure is left for the split it concerns.
  size_t splits = ahead->stream.scan().split_count();
  if (ahead->stream.scan().has_filter()) {
    const TarnelResult<std::optional<size_t>> kept =
        co_await ahead->stream.count_kept_splits(threads, kRowsPrunedFirst);
    if (kept.ok() && kept->has_value()) splits = **kept;
  }
  {
    const std::lock_guard<std::mutex> lock(ahead->mutex);
    ahead->splits_to_share = splits;
  }
  ahead->tell_arrived(true);
  for (;;) {
    // Once the last task is taken, the end follows without a credit: a small
    // file's one split would otherwise cost the coroutine two more wakes (the
    // credit, then the cancellation as its stream is dropped) for nothing.
    if (!ahead->stream.exhausted() && !co_await credits.recv()) co_return;
    SplitResult split = co_await ahead->stream.next();
    const bool last = !split.ok() || !split->has_value();
    {
      const std::lock_guard<std::mutex> lock(ahead->mutex);
      ahead->ready.push_back(std::move(split));
    }
    end.set_queued(last);
    // One thread takes a split; the end (or a failure) is for all of them.
    if (last) {
      ahead->tell_arrived(true);
      co_return;
    }
    ahead->tell_arrived(false);
  }
}

}  // namespace tarnel::sql::read_tarnel
