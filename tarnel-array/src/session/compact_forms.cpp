/*
 * Builds u64 arrays of consecutive row numbers or of repeated values, in a compact form when the
 * session holds a maker for it and as a plain primitive buffer otherwise. The offer functions
 * store makers in the session's `CompactForms`, and the two builders look there at each call, so
 * an offer changes later calls only.
 */
#include "tarnel/array/session/compact_forms.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

// The returned pointer aims into what `guard` holds, so the caller must keep the guard alive while
// it uses the pointer. Null means that the session has no `CompactForms`.
const CompactForms* forms_of(const TarnelSession& session, std::optional<SessionGuard<CompactForms>>& guard) {
  guard = session.get_opt<CompactForms>();
  return guard ? &**guard : nullptr;
}

}  // namespace

void offer_sequence_form(const TarnelSession& session, CompactForms::SequenceMaker maker) {
  // A copy is changed and put back whole, so a runs maker offered earlier is kept.
  CompactForms forms = *session.get_or_insert_default<CompactForms>();
  forms.sequence = maker;
  session.replace(std::move(forms));
}

void offer_runs_form(const TarnelSession& session, CompactForms::RunsMaker maker) {
  CompactForms forms = *session.get_or_insert_default<CompactForms>();
  forms.runs = maker;
  session.replace(std::move(forms));
}

TarnelResult<ArrayRef> counting_rows(const TarnelSession& session, uint64_t first, uint64_t len) {
  std::optional<SessionGuard<CompactForms>> guard;
  if (const CompactForms* forms = forms_of(session, guard); forms != nullptr && forms->sequence != nullptr) {
    return forms->sequence(PValue(first), PValue(uint64_t{1}), PType::U64, Nullability::NonNullable, len);
  }
  TN_ASSIGN_OR_RETURN(BufferMut<uint64_t> rows, BufferMut<uint64_t>::try_with_capacity(len));
  for (uint64_t i = 0; i < len; ++i) rows.push(first + i);
  return PrimitiveArray::from_buffer_mut(std::move(rows), Validity::non_nullable()).into_array();
}

TarnelResult<ArrayRef> u64_runs(const TarnelSession& session, std::span<const uint64_t> ends,
                                std::span<const uint64_t> values, uint64_t len) {
  std::optional<SessionGuard<CompactForms>> guard;
  if (const CompactForms* forms = forms_of(session, guard); forms != nullptr && forms->runs != nullptr) {
    return forms->runs(PrimitiveArray::from_values(ends, Validity::non_nullable()).into_array(),
                       PrimitiveArray::from_values(values, Validity::non_nullable()).into_array(), len, session);
  }
  if (ends.size() != values.size()) {
    return TarnelError::other(fmt::format("{} run ends for {} values", ends.size(), values.size()));
  }
  TN_ASSIGN_OR_RETURN(BufferMut<uint64_t> rows, BufferMut<uint64_t>::try_with_capacity(len));
  uint64_t row = 0;
  for (size_t run = 0; run < ends.size(); ++run) {
    // An end equal to `row` is an empty run and passes. This check must precede the unsigned
    // subtraction below, which would wrap for a falling end. Ends {2, 5} with values {7, 9} and
    // len 5 push 7 twice, then 9 three times.
    if (ends[run] < row || ends[run] > len) return TarnelError::other(fmt::format("run end {} out of order", ends[run]));
    rows.push_n(values[run], ends[run] - row);
    row = ends[run];
  }
  if (row != len) return TarnelError::other(fmt::format("run ends cover {} of {} rows", row, len));
  return PrimitiveArray::from_buffer_mut(std::move(rows), Validity::non_nullable()).into_array();
}

}  // namespace tarnel
