/*
 * Turns names into small keys through the process-wide interner and back, so equality needs only
 * the keys while ordering reads the text. A cell interns its name once: the first caller moves it
 * from not started through running to done, and others wait for done.
 */
#include "tarnel/session/id.hpp"

#include <ostream>

#include "interner.hpp"

namespace tarnel {

using session_detail::Interner;

Id::Id(std::string_view name) : key_(Interner::instance().intern_copy(name)) {}

std::string_view Id::as_str() const { return Interner::instance().resolve(key_); }

std::strong_ordering Id::cmp(Id other) const {
  if (key_ == other.key_) return std::strong_ordering::equal;
  // char_traits<char> compares bytes as unsigned values, then the shorter is less.
  const int c = as_str().compare(other.as_str());
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

void Id::fmt_debug(DebugWriter& w) const {
  w.write("Id(\"");
  w.write(as_str());
  w.write("\")");
}

std::ostream& operator<<(std::ostream& os, Id id) { return os << id.as_str(); }

const Id& IdCell::init_slow() {
  std::uint32_t state = kNotStarted;
  // A failed exchange loads the current state into `state`, so a cell finished meanwhile skips the
  // wait below.
  if (state_.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) {
    // The key must be written before the release store of kDone, which makes it visible to threads
    // that read kDone with acquire.
    key_ = Id(Interner::instance().intern_static(std::string_view(name_, len_)), 0);
    state_.store(kDone, std::memory_order_release);
    state_.notify_all();
    return key_;
  }
  // Another thread is interning this cell: wait for it to finish.
  while (state != kDone) {
    state_.wait(state, std::memory_order_acquire);
    state = state_.load(std::memory_order_acquire);
  }
  return key_;
}

}  // namespace tarnel
