#pragma once
// Which runtime the calling thread belongs to, if any.

#include <memory>

namespace tarnel::io_detail {

class RuntimeState;

// Marks the calling thread as a thread of `runtime` (which must outlive
// the mark; null for none) for its lifetime; `worker` for the executor's
// threads, false for the blocking pool.
void enter_runtime_thread(const std::weak_ptr<RuntimeState>* runtime, RuntimeState* raw, bool worker);
std::weak_ptr<RuntimeState> current_thread_runtime();

}  // namespace tarnel::io_detail
