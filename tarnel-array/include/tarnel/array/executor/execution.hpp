#pragma once
// One step of executing an array toward its canonical form, and the context
// that every execution, append and value read carries.

#include <cstdint>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// The session and the execute-parent kernels it had when the context was
// made: kernels registered later are not seen, and the hot loop never goes
// back to the session for them. Lent to one execution at a time; reusable.
class ExecutionCtx {
 public:
  // Inserts the default `KernelSession` into a session that has none.
  explicit ExecutionCtx(TarnelSession session);
  ExecutionCtx(const ExecutionCtx&) = delete;
  ExecutionCtx& operator=(const ExecutionCtx&) = delete;

  const TarnelSession& session() const { return session_; }
  const ExecuteParentSnapshot& kernels() const { return kernels_; }
  // The most iterations one execution may take (the session's `ExecutorSettings`).
  uint64_t max_iterations() const { return max_iterations_; }

 private:
  TarnelSession session_;
  ExecuteParentSnapshot kernels_;
  uint64_t max_iterations_;
};

// The answer of an execute operation: the array to continue with, and what
// to do next.
struct ExecutionStep {
  enum class Kind : uint8_t {
    ExecuteSlot,  // execute the child in `slot` until `done` holds, put it back, execute the array again
    AppendSlot,   // append the child in `slot` to the result builder, execute the array again
    Done,         // `array` is the result
  };

  ArrayRef array;
  Kind kind = Kind::Done;
  uint64_t slot = 0;
  DonePredicate done = nullptr;

  static ExecutionStep execute_slot(ArrayRef array, uint64_t slot, DonePredicate done) {
    return {std::move(array), Kind::ExecuteSlot, slot, done};
  }
  static ExecutionStep append_slot(ArrayRef array, uint64_t slot) {
    return {std::move(array), Kind::AppendSlot, slot, nullptr};
  }
  static ExecutionStep finished(ArrayRef array) { return {std::move(array), Kind::Done, 0, nullptr}; }
};

}  // namespace tarnel
