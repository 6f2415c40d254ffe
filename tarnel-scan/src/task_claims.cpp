#include "tarnel/scan/task_claims.hpp"

#include <optional>
#include <utility>

namespace tarnel {

void TaskClaims::add(OneShotSender<char> go) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(go));
}

bool TaskClaims::claim_one() {
  for (;;) {
    std::optional<OneShotSender<char>> go;
    {
      const std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      go.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    // Outside the lock: the task may start right here. A dropped task's
    // go-ahead finds nobody, and the next one is given instead.
    if (go->send(1)) return true;
  }
}

bool TaskClaims::pending() const {
  const std::lock_guard lock(mutex_);
  return !waiting_.empty();
}

}  // namespace tarnel
