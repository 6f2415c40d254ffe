// The bodies that every encoding's table shares, and the generic checks
// around the encodings' own answers.
#include "tarnel/array/array/adapter_impl.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel::array_detail {

std::vector<ArrayRef> present_children(const ArrayRef& array) {
  std::vector<ArrayRef> out;
  for (const ArrayRef& slot : array.slots()) {
    if (slot) out.push_back(slot);
  }
  return out;
}

// Agrees with the size of present_children without building the vector or copying handles.
size_t count_present(const ArrayRef& array) {
  size_t n = 0;
  for (const ArrayRef& slot : array.slots()) n += slot ? 1 : 0;
  return n;
}

// The index counts present slots only. With slots {A, absent, B}, index 1 skips the gap and gives
// B, and index 2 gives nullopt.
std::optional<ArrayRef> nth_present(const ArrayRef& array, size_t index) {
  for (const ArrayRef& slot : array.slots()) {
    if (!slot) continue;
    if (index == 0) return slot;
    --index;
  }
  return std::nullopt;
}

// Errors and the constant kinds of validity pass through untouched. A validity array must have one
// bit for each row of the array and cannot itself be nullable, since a null bit would say neither
// valid nor null.
TarnelResult<Validity> check_validity(const ArrayRef& array, TarnelResult<Validity> answer) {
  if (!answer.ok() || !answer->is_array()) return answer;
  const ArrayRef& bits = answer->array();
  if (bits.len() != array.len()) return TarnelError::other("Validity array length mismatch");
  if (!(bits.dtype() == DType::boolean(Nullability::NonNullable))) {
    return TarnelError::other(fmt::format("Validity array is not non-nullable boolean: {}", array.encoding_id().as_str()));
  }
  return answer;
}

// An error or "no rewrite" passes through. A replacement may change the encoding but must keep the
// length and dtype, because it stands in for the reference wherever that was used.
TarnelResult<std::optional<ArrayRef>> check_rewrite(const ArrayRef& reference,
                                                    TarnelResult<std::optional<ArrayRef>> answer) {
  if (!answer.ok() || !answer->has_value()) return answer;
  const ArrayRef& replacement = **answer;
  if (replacement.len() != reference.len()) {
    return TarnelError::other(fmt::format("Reduced array length mismatch from {} to {}",
                                          reference.encoding_id().as_str(), replacement.encoding_id().as_str()));
  }
  if (!(replacement.dtype() == reference.dtype())) {
    return TarnelError::other(fmt::format("Reduced array dtype mismatch from {} to {}",
                                          reference.encoding_id().as_str(), replacement.encoding_id().as_str()));
  }
  return answer;
}

// Unlike the two checks above, a mismatch here panics and is not returned as an error.
void check_builder_dtype(const ArrayRef& array, const ArrayBuilder& builder) {
  if (!(builder.dtype() == array.dtype())) {
    tarnel_panic(TarnelError::other(
        fmt::format("Builder dtype mismatch: expected {}, got {}", array.dtype(), builder.dtype())));
  }
}

uint64_t builder_len(const ArrayBuilder& builder) { return builder.len(); }

// `before` is the builder's length ahead of the write: with 10 rows before and an array of 5, the
// builder must now hold 15. The message is formatted only after the test has failed.
void check_builder_growth(const ArrayRef& array, uint64_t before, const ArrayBuilder& builder) {
  if (before + array.len() != builder.len()) [[unlikely]] {
    assert_eq(before + array.len(), builder.len(),
              fmt::format("Builder length mismatch after writing array for encoding {}", array.encoding_id().as_str()));
  }
}

// Decodes first and then lets the canonical encoding append itself. A canonical encoding therefore
// needs its own append body; with this one the call would come straight back here.
TarnelResult<void> append_via_canonical(const ArrayRef& array, ArrayBuilder& builder, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(array, ctx));
  return canonical.append_to_builder(builder, ctx);
}

// The copy is complete before anything is written, and later changes to the statistics of `from`
// do not reach `to`.
ArrayRef with_copied_stats(const ArrayRef& from, ArrayRef to) {
  StatsSet copy = from.statistics().to_owned();
  return std::move(to).replace_stats(std::move(copy));
}

TarnelResult<ExecutionStep> execute_keeping_stats(ArrayRef array, ExecutionCtx& ctx,
                                                  TarnelResult<ExecutionStep> (*execute)(ArrayRef, ExecutionCtx&)) {
  // Taken before the array is moved into execute, which may drop the last handle to the record;
  // this reference keeps its statistics alive.
  Ref<SharedStatsSet> held = array.record().stats_ref();
  TN_ASSIGN_OR_RETURN(ExecutionStep step, execute(std::move(array), ctx));
  // Only a finished result inherits the statistics. If it already shares the held set there is
  // nothing to copy.
  if (step.kind == ExecutionStep::Kind::Done && &step.array.record().stats_cell() != held.get()) {
    StatsSet owned = held->read();
    step.array.statistics().set_iter(owned);
  }
  return step;
}

void execute_downcast_failed() {
  tarnel_expect_err_failed("Failed to downcast array for execute",
                           TarnelError::other("Failed to downcast array for execute"));
}

void downcast_failed(std::string_view type_name) {
  tarnel_panic(TarnelError::other(fmt::format("Failed to downcast to {}", type_name)));
}

}  // namespace tarnel::array_detail
