/*
 * Builds the distinct errors for a shared result that never arrives, one for cancellation, one for
 * a dropped promise.
 */
#include "tarnel/io/shared_future.hpp"

namespace tarnel::io_detail {

TarnelError shared_computation_cancelled() {
  return TarnelError::other("the shared computation was cancelled before it completed");
}

TarnelError shared_promise_dropped() {
  return TarnelError::other("the shared promise was dropped before it completed");
}

}  // namespace tarnel::io_detail
