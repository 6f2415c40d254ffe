// One execution step of an array (`ArrayRef::execute`). Unlike the loop it
// applies the encodings' reduce rules itself, never optimizes, and recurses
// one level per child step.
#include "child_kernels.hpp"
#include "slot_type.hpp"
#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

TarnelResult<ArrayRef> ArrayRef::execute(ExecutionCtx& ctx) && {
  // A canonical array is its own result, so no rule or kernel is tried on it.
  if (is_canonical()) return std::move(*this);

  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> reduced, reduce());
  // The first rule or kernel to answer ends the step. Its result is returned without further
  // execution, so it need not be canonical.
  if (reduced) return executor_detail::with_stats_of(*this, std::move(*reduced));
  const ArraySlots& children = slots();
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i]) continue;
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> replacement, children[i].reduce_parent(*this, i));
    if (replacement) return executor_detail::with_stats_of(*this, std::move(*replacement));
  }
  // Statistics are already copied inside this call, unlike after the two reduce paths above.
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> kernel_result, executor_detail::execute_parent_over_children(*this, ctx));
  if (kernel_result) return std::move(*kernel_result);

  // The array is moved away here, so neither `*this` nor `children` may be used below; the rest
  // works on step.array.
  TN_ASSIGN_OR_RETURN(ExecutionStep step, vtable().execute_with_stats(std::move(*this), ctx));
  switch (step.kind) {
    case ExecutionStep::Kind::Done:
      return std::move(step.array);
    case ExecutionStep::Kind::ExecuteSlot: {
      TN_ASSERT(step.slot < step.array.slots().size(), "slot index < slots.len()");
      // This copies the handle, so step.array keeps its slot filled until with_slot replaces it.
      ArrayRef child = step.array.slots()[step.slot];
      if (!child) tarnel_expect_failed("valid slot index");
      // The type is read before the child is moved away. If a nullable slot's child executes to a
      // non-nullable array, in_slot_type casts it back to nullable.
      const DType slot = child.dtype();
      TN_ASSIGN_OR_RETURN(ArrayRef executed, std::move(child).execute(ctx));
      TN_ASSIGN_OR_RETURN(executed, executor_detail::in_slot_type(std::move(executed), slot, ctx));
      return std::move(step.array).with_slot(step.slot, std::move(executed));
    }
    case ExecutionStep::Kind::AppendSlot: {
      // The whole array is appended to one new builder in a single call; step.slot is not
      // consulted.
      TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder,
                          try_builder_with_capacity(step.array.dtype(), step.array.len()));
      TN_TRY(step.array.append_to_builder(*builder, ctx));
      return builder->finish();
    }
  }
  TN_UNREACHABLE();
}

}  // namespace tarnel
