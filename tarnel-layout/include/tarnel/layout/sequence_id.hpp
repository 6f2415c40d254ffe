#pragma once
// `SequenceId`: the place of a piece of write work in one total order. An
// identifier is a path of u64 components compared lexicographically (a prefix
// sorts first: [1] < [1, 0] < [1, 0, 5] < [1, 1] < [2]). All identifiers made
// from one root share a `SequenceOrder` that records the live paths, so the
// segment writer can wait until an identifier is the earliest one alive before
// it writes: segments land in the file in the data's logical order, whatever
// order the work finishes in.
//
// Identifiers are move-only: each has one holder and gives its place up when
// it is dropped. `descend` and `split` register the replacements before the
// identifier they consume is dropped, so a place is never vacated early.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include <tarnel/error/error.hpp>
#include <tarnel/utils/debug.hpp>

namespace tarnel {

namespace sequence_detail {
class SequenceOrder;
}

class SequenceId {
 public:
  // A new tree whose one live identifier is [0].
  static SequenceId root();
  // The first child of `id` ([p..., 0]); `id` is dropped after the child is registered.
  static SequenceId descend(SequenceId id);
  // The first child and the successor of `id`: the first serves the current
  // work, the second what follows it. `advance` then `descend` of the old id.
  static std::pair<SequenceId, SequenceId> split(SequenceId id);
  // Two places inside `eof`, in order: the first for what a stream still
  // holds when its input ends, the second for what its consumer writes at
  // its own end. A stream that waited on its input while holding the place of
  // its newest chunk would hold back every later segment, other columns'
  // too, whose writing may be what that input waits for.
  static std::pair<SequenceId, SequenceId> end_places(SequenceId eof);

  SequenceId(SequenceId&& other) noexcept = default;
  SequenceId& operator=(SequenceId&& other) noexcept;
  SequenceId(const SequenceId&) = delete;
  SequenceId& operator=(const SequenceId&) = delete;
  ~SequenceId();

  // This holder moves on to the successor (last component + 1, registered);
  // the previous identifier, still registered, is returned.
  SequenceId advance();

  // Completes once this identifier's path is the first live path of its tree,
  // that is once every identifier sorting before it has been dropped. Does not
  // consume the identifier. A cancelled wait ends with an error at once and
  // leaves nothing behind in the order.
  asio::awaitable<TarnelResult<void>> wait_for_turn() const;

  std::span<const uint64_t> path() const { return path_; }
  // "[1, 0, 5]"
  std::string to_string() const;
  void fmt_debug(DebugWriter& w) const;

 private:
  SequenceId(std::vector<uint64_t> path, std::shared_ptr<sequence_detail::SequenceOrder> order);
  void drop() noexcept;

  std::vector<uint64_t> path_;
  std::shared_ptr<sequence_detail::SequenceOrder> order_;  // null once moved from
};

}  // namespace tarnel
