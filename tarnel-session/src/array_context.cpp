/*
 * Numbers identifiers by their position in a list shared between contexts: the first sight of one
 * appends it, and later sights return the same index. Numbering holds the list's lock exclusively
 * from the search to the append, so two threads cannot add one identifier twice.
 */
#include "tarnel/session/array_context.hpp"

#include <algorithm>
#include <mutex>

#include "tarnel/error/error.hpp"

namespace tarnel {

std::optional<std::uint16_t> ArrayContext::intern(Id id) const {
  if (permits_ && !permits_(id)) return std::nullopt;

  std::unique_lock lock(ids_->lock);
  std::vector<Id>& ids = ids_->ids;
  const auto found = std::find(ids.begin(), ids.end(), id);
  if (found != ids.end()) {
    const auto position = static_cast<std::size_t>(found - ids.begin());
    // Only a pre-filled list can hold an entry past the 16-bit range.
    if (position > UINT16_MAX) [[unlikely]]
      tarnel_expect_err_failed("Cannot have more than u16::MAX items", TarnelError::from_try_from_int());
    return static_cast<std::uint16_t>(position);
  }
  // Reached only by an identifier not yet listed, so a full list still answers for those it holds.
  if (ids.size() >= kMaxNumbered) [[unlikely]]
    tarnel_stop("Cannot have more than u16::MAX items");
  ids.push_back(id);
  return static_cast<std::uint16_t>(ids.size() - 1);
}

std::vector<Id> ArrayContext::ids() const {
  std::shared_lock lock(ids_->lock);
  return ids_->ids;
}

}  // namespace tarnel
