#pragma once
// Which runtime the calling thread belongs to, if any.

#include <memory>

namespace tarnel::io_detail {

class RuntimeState;

// Marks the calling thread as a thread of `runtime` for its lifetime;
// `worker` for the executor's threads, false for the blocking pool.
void enter_runtime_thread(std::weak_ptr<RuntimeState> runtime, RuntimeState* raw, bool worker);
std::weak_ptr<RuntimeState> current_thread_runtime();

}  // namespace tarnel::io_detail
