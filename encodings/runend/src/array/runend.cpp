// The run-end array: construction with its checks, scalar access, validity,
// and the record's text, hash and equality.
#include "tarnel/runend/runend.hpp"

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/array/array/adapter_impl.hpp>

namespace tarnel::runend {

namespace {

TarnelResult<void> check_first_end(uint64_t first_end, uint64_t offset) {
  if (first_end < offset) {
    return TarnelError::other(fmt::format("First run end {} must be >= offset {}", first_end, offset));
  }
  return ok();
}

TarnelResult<void> check_last_end(uint64_t last_end, uint64_t end_position) {
  if (last_end < end_position) {
    return TarnelError::other(fmt::format("Last run end {} must be >= offset+length {}", last_end, end_position));
  }
  return ok();
}

// Every end read once: sorted, the first reaching the offset, the last the window's end.
template <class E>
TarnelResult<void> check_typed_ends(std::span<const E> ends, uint64_t offset, uint64_t end_position) {
  TN_TRY(check_first_end(ends.front(), offset));
  for (size_t i = 1; i < ends.size(); ++i) {
    if (ends[i] < ends[i - 1]) {
      return TarnelError::other(fmt::format("Runend ends must be monotonic, got {} after {}", ends[i], ends[i - 1]));
    }
  }
  return check_last_end(ends.back(), end_position);
}

// What needs no read of the ends; the end of the window when there are runs.
TarnelResult<std::optional<uint64_t>> check_shape(const ArrayRef& ends, const ArrayRef& values, uint64_t offset,
                                                  uint64_t len) {
  const DType& ends_dtype = ends.dtype();
  if (!ends_dtype.is_unsigned_int()) {
    return TarnelError::other(fmt::format("run ends must be unsigned integers, was {}", ends_dtype));
  }
  if (ends.len() != values.len()) {
    return TarnelError::other(fmt::format("run ends len != run values len, {} != {}", ends.len(), values.len()));
  }
  if (ends.is_empty()) {
    if (offset != 0) return TarnelError::other("non-zero offset provided for empty RunEndArray");
    // No run can cover a row: reading one would be a short decode.
    if (len != 0) return TarnelError::other(fmt::format("RunEndArray without runs must be empty, got length {}", len));
    return std::optional<uint64_t>();
  }
  uint64_t end_position = 0;
  if (__builtin_add_overflow(offset, len, &end_position)) {
    return TarnelError::other(fmt::format("offset {} + length {} overflows", offset, len));
  }
  // Every reader walks the ends in place; they must be in this process's memory.
  if (!ends.is_host()) return TarnelError::other("RunEndArray ends must be readable on the host");
  return std::optional<uint64_t>(end_position);
}

// One stored end as a row count, read as a scalar whatever encodes the ends.
TarnelResult<uint64_t> end_at(const ArrayRef& ends, uint64_t index, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar end, ends.scalar_at(index, ctx));
  TN_ASSIGN_OR_RETURN(size_t rows, end.try_into_usize());
  return static_cast<uint64_t>(rows);
}

// A rebuild (new slots, new buffers) has no context of its own: the two ends
// that bound the window are read through the array library's session, so a
// sequence or a frame of reference is checked like plain ends.
TarnelResult<void> check_bounding_ends(const ArrayRef& ends, uint64_t offset, uint64_t end_position) {
  ExecutionCtx ctx(array_library_session());
  if (offset > 0) {
    TN_ASSIGN_OR_RETURN(uint64_t first, end_at(ends, 0, ctx));
    TN_TRY(check_first_end(first, offset));
  }
  TN_ASSIGN_OR_RETURN(uint64_t last, end_at(ends, ends.len() - 1, ctx));
  return check_last_end(last, end_position);
}

}  // namespace

void RunEndData::fmt_debug(DebugWriter& w) const { w.record("RunEndData").field("offset", offset).finish(); }

Id RunEnd::id() {
  static constinit IdCell cell{"tarnel.runend"};
  return Id::intern_static(cell);
}

TarnelResult<void> RunEndArray::validate(const ArrayRef& ends, const ArrayRef& values, uint64_t offset, uint64_t len,
                                         ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<uint64_t> end_position, check_shape(ends, values, offset, len));
  // No rows read no run: the ends are not read either, as on a rebuild.
  if (!end_position || len == 0) return ok();
  TN_ASSIGN_OR_RETURN(PrimitiveArray executed, to_primitive(ends, ctx));
  if (ends.dtype().is_nullable()) {
    TN_ASSIGN_OR_RETURN(bool all_valid, executed.array().all_valid(ctx));
    if (!all_valid) return TarnelError::other("run ends must not be null");
  }
  return match_each_unsigned_integer_ptype(executed.ptype(), [&]<class E>() {
    return check_typed_ends<E>(executed.as_slice<E>(), offset, *end_position);
  });
}

TarnelResult<void> RunEnd::validate(const Data& data, const DType& dtype, uint64_t len,
                                    std::span<const ArrayRef> slots) {
  if (slots.size() != 2) return TarnelError::other(fmt::format("RunEndArray expects 2 children, got {}", slots.size()));
  if (!slots[0]) tarnel_stop("RunEndArray ends slot");
  if (!slots[1]) tarnel_stop("RunEndArray values slot");
  // The runs first, then the values' type.
  TN_ASSIGN_OR_RETURN(std::optional<uint64_t> end_position, check_shape(slots[0], slots[1], data.offset, len));
  if (end_position && len != 0) TN_TRY(check_bounding_ends(slots[0], data.offset, *end_position));
  if (slots[1].dtype() != dtype) {
    return TarnelError::other(fmt::format("expected dtype {}, got {}", dtype, slots[1].dtype()));
  }
  return ok();
}

TarnelResult<ArrayRef> RunEndArray::try_new(ArrayRef ends, ArrayRef values, uint64_t offset, uint64_t len,
                                            ExecutionCtx& ctx) {
  // Every check of a rebuild and more, with the caller's context: the ends
  // are not read a second time with another session.
  TN_TRY(validate(ends, values, offset, len, ctx));
  return new_unchecked(std::move(ends), std::move(values), offset, len);
}

ArrayRef RunEndArray::new_unchecked(ArrayRef ends, ArrayRef values, uint64_t offset, uint64_t len) {
  DType dtype = values.dtype();
  return tarnel::into_array(ArrayParts<RunEnd>{RunEndData{offset}, std::move(dtype), len,
                                       ArraySlots{std::move(ends), std::move(values)}, std::nullopt});
}

const ArrayRef& RunEndArray::ends() const {
  const ArrayRef& ends = array().slots()[0];
  if (!ends) tarnel_stop("RunEndArray ends slot");
  return ends;
}

const ArrayRef& RunEndArray::values() const {
  const ArrayRef& values = array().slots()[1];
  if (!values) tarnel_stop("RunEndArray values slot");
  return values;
}

TarnelResult<Validity> RunEnd::validity(const Data& data, const ArrayRef& array) {
  const RunEndArray view = *RunEndArray::from_array(array);
  TN_ASSIGN_OR_RETURN(Validity values, view.values().validity());
  switch (values.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: return Validity::all_valid();
    case Validity::Kind::AllInvalid: return Validity::all_invalid();
    case Validity::Kind::Array: break;
  }
  return Validity::from_array(RunEndArray::new_unchecked(view.ends(), values.array(), data.offset, array.len()));
}

TarnelResult<Scalar> RunEnd::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const RunEndArray view = *RunEndArray::from_array(array);
  TN_ASSIGN_OR_RETURN(uint64_t run, find_physical_index(view.ends(), index + data.offset, ctx));
  return view.values().scalar_at(run, ctx);
}

std::string RunEnd::slot_name(const Data&, size_t slot) {
  if (slot == 0) return "ends";
  if (slot == 1) return "values";
  tarnel_stop(fmt::format("index out of bounds: the len is 2 but the index is {}", slot));
}

void RunEnd::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("offset: {}", data.offset); }

void RunEnd::hash(const Data& data, Hasher& h, EqPrecision) { h.write_u64(data.offset); }

bool RunEnd::eq(const Data& a, const Data& b, EqPrecision) { return a.offset == b.offset; }

}  // namespace tarnel::runend

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::runend::RunEnd>;
