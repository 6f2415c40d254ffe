// The executor loop. It keeps its own stack of parents waiting for a child,
// so deep encoding trees never deepen the native stack. Each iteration: the
// done test, then the kernels of the waiting parent over the current array,
// then the kernels of the current array over its children, then the
// encoding's own execute step. Kernels are not tried while a builder is pending.
#include "tarnel/array/executor/execute.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "child_kernels.hpp"
#include "slot_type.hpp"
#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

namespace {

bool is_canonical_predicate(const ArrayRef& a) { return a.is_canonical(); }

// A parent waiting for the child in `slot` (of type `slot_dtype`) to satisfy
// `done`, with the result builder that the parent's own append steps were
// filling.
struct Frame {
  ArrayRef parent;
  uint64_t slot;
  DType slot_dtype;
  DonePredicate done;
  std::unique_ptr<ArrayBuilder> builder;
};

}  // namespace

bool is_columnar(const ArrayRef& array) { return array.is<Constant>() || array.is_canonical(); }

TarnelResult<ArrayRef> execute_until(ArrayRef array, DonePredicate done, ExecutionCtx& ctx) {
  std::vector<Frame> frames;
  std::unique_ptr<ArrayBuilder> builder;  // filled by the current array's append steps
  const uint64_t limit = ctx.max_iterations();
  const DType dtype = array.dtype();
  ArrayRef current = std::move(array);
  for (uint64_t iterations = 0;;) {
    if (iterations >= limit) {
      return TarnelError::other(fmt::format("Exceeded maximum execution iterations ({}) while executing array", limit));
    }
    // Before anything sees it (the waiting parent's kernels, the parent, the
    // caller), the array goes back under the type it was asked for.
    TN_ASSIGN_OR_RETURN(current, executor_detail::in_slot_type(std::move(current),
                                                               frames.empty() ? dtype : frames.back().slot_dtype, ctx));
    const DonePredicate target = frames.empty() ? done : frames.back().done;
    const bool holds = target(current);
    ++iterations;
    if (holds || current.is_canonical()) {
      if (frames.empty()) return current;
      // The finished child goes back into its waiting parent, which resumes with its own builder.
      Frame frame = std::move(frames.back());
      frames.pop_back();
      builder = std::move(frame.builder);
      TN_ASSIGN_OR_RETURN(current, std::move(frame.parent).put_slot_unchecked(frame.slot, std::move(current)));
      continue;
    }

    if (builder == nullptr) {
      if (!frames.empty()) {
        // The waiting parent may be computed from this child directly; it then never sees the child executed.
        Frame& top = frames.back();
        TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> replacement,
                            KernelSession::lookup_execute_parent(top.parent, current, top.slot, ctx.kernels(), ctx));
        if (replacement) {
          builder = std::move(top.builder);
          frames.pop_back();
          TN_ASSIGN_OR_RETURN(current, replacement->optimized(&ctx.session()));
          continue;
        }
      }
      TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> replacement,
                          executor_detail::execute_parent_over_children(current, ctx));
      if (replacement) {
        TN_ASSIGN_OR_RETURN(current, replacement->optimized(&ctx.session()));
        continue;
      }
    }

    Ref<SharedStatsSet> stats = current.record().stats_ref();
    const ArrayVTable& vtable = current.vtable();  // a static table: it outlives the handle handed over
    TN_ASSIGN_OR_RETURN(ExecutionStep step, vtable.execute(std::move(current), ctx));
    switch (step.kind) {
      case ExecutionStep::Kind::ExecuteSlot: {
        auto [parent, child] = std::move(step.array).take_slot_unchecked(step.slot);
        DType slot_dtype = child.dtype();
        frames.push_back(Frame{std::move(parent), step.slot, std::move(slot_dtype), step.done, std::exchange(builder, nullptr)});
        current = std::move(child);
        break;
      }
      case ExecutionStep::Kind::AppendSlot: {
        if (builder == nullptr) {
          TN_ASSIGN_OR_RETURN(builder, try_builder_with_capacity(step.array.dtype(), step.array.len()));
        }
        auto [parent, child] = std::move(step.array).take_slot_unchecked(step.slot);
        TN_TRY(child.append_to_builder(*builder, ctx));
        current = std::move(parent);
        break;
      }
      case ExecutionStep::Kind::Done: {
        current = builder != nullptr ? builder->finish() : std::move(step.array);
        builder.reset();
        if (&current.record().stats_cell() != stats.get()) current.statistics().set_iter(stats->read());
        break;
      }
    }
  }
}

TarnelResult<ArrayRef> execute_until_canonical(ArrayRef array, ExecutionCtx& ctx) {
  return execute_until(std::move(array), &is_canonical_predicate, ctx);
}

TarnelResult<ArrayRef> execute_until_columnar(ArrayRef array, ExecutionCtx& ctx) {
  return execute_until(std::move(array), &is_columnar, ctx);
}

}  // namespace tarnel
