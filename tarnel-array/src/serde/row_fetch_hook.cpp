/*
 * Helpers for reading chosen rows of a serialized array node: they turn row numbers into byte
 * ranges, join the fetched bytes, and convert integer children to and from 64-bit values.
 * fixed_width_ranges and gather_fixed_width split the rows with the same run walker, so the
 * handles passed to the second must stand in the order of the ranges made by the first. The
 * remaining functions are small building blocks for an encoding that has a validity child, no
 * buffers or unchanged metadata.
 */
#include "tarnel/array/serde/row_fetch_hook.hpp"

#include <cstring>
#include <new>
#include <numeric>
#include <type_traits>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

RowFetchParts RowFetchParts::with_children(std::vector<uint8_t> metadata, std::vector<ArrayRef> children) {
  RowFetchParts parts{std::move(metadata), {}};
  parts.children = std::move(children);
  return parts;
}

RowFetchParts RowFetchParts::of_array(ArrayRef array) {
  RowFetchParts parts;
  parts.array = std::move(array);
  return parts;
}

}  // namespace tarnel

namespace tarnel::row_fetch {
namespace {

// Calls `run(first, count)` for each run of consecutive rows.
template <class F>
TarnelResult<void> for_each_run(std::span<const uint64_t> rows, F&& run) {
  // Rows 3, 4, 5, 9 give run(3, 3) and then run(9, 1). A repeated or smaller row starts a new run,
  // empty rows never call `run`, and the first error ends the walk.
  size_t i = 0;
  while (i < rows.size()) {
    size_t j = i + 1;
    while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
    TN_TRY(run(rows[i], static_cast<uint64_t>(j - i)));
    i = j;
  }
  return ok();
}

}  // namespace

// Validity is the one child such a node can have, and it is there only when the type is nullable.
// Its own type is non-nullable, so the nesting stops here.
TarnelResult<DType> validity_child(const DType& dtype, size_t index) {
  if (index != 0 || !dtype.is_nullable()) {
    return TarnelError::other(fmt::format("A node of {} has no child {}", dtype, index));
  }
  return DType::boolean(Nullability::NonNullable);
}

// With width 4, rows 3, 4, 5, 9 become the ranges {12, 12} and {36, 4}, as offset and length in
// bytes: one range per run, not per row.
std::vector<BufferRange> fixed_width_ranges(std::span<const uint64_t> rows, uint64_t width, size_t buffer) {
  std::vector<BufferRange> ranges;
  (void)for_each_run(rows, [&](uint64_t first, uint64_t count) -> TarnelResult<void> {
    ranges.push_back({buffer, first * width, count * width});
    return ok();
  });
  return ranges;
}

TarnelResult<BufferHandle> gather_fixed_width(std::span<const uint64_t> rows, uint64_t width,
                                              std::span<const BufferHandle> fetched, Alignment alignment) {
  // The counts of all runs add up to rows.size(), so the copies below fill this allocation
  // exactly.
  HostAllocation out = HostAllocation::allocate(rows.size() * width, alignment);
  uint8_t* next = out.as_mut_bytes().data();
  size_t piece = 0;
  TN_TRY(for_each_run(rows, [&](uint64_t, uint64_t count) -> TarnelResult<void> {
    // The length is compared before the copy because `next` has no bound of its own: a longer
    // piece would write past the allocation, and a shorter one would shift the rows after it.
    if (piece >= fetched.size() || fetched[piece].len() != count * width) {
      return TarnelError::other(fmt::format("Fetched bytes do not match the runs of rows at run {}", piece));
    }
    TN_ASSIGN_OR_RETURN(ByteBuffer host, fetched[piece++].try_to_host());
    std::memcpy(next, host.data(), host.len());
    next += host.len();
    return ok();
  }));
  return BufferHandle(std::move(out).freeze());
}

TarnelResult<std::vector<uint64_t>> reserved_rows(uint64_t count) {
  // The size is checked before reserve because the catch below turns only std::bad_alloc into an
  // error result. The std::length_error that reserve throws for a count above max_size would pass
  // through it.
  TN_TRY(check_allocation(count, sizeof(uint64_t)));
  std::vector<uint64_t> rows;
  try {
    rows.reserve(count);
  } catch (const std::bad_alloc&) {
    return TarnelError::other(fmt::format("memory allocation of {} row numbers failed", count));
  }
  return rows;
}

TarnelResult<std::vector<uint64_t>> all_rows(uint64_t len) {
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, reserved_rows(len));
  // The capacity is already reserved, so this does not allocate again and cannot throw outside the
  // try block above.
  rows.resize(len);
  std::iota(rows.begin(), rows.end(), uint64_t{0});
  return rows;
}

namespace {

// The values of `plain`, an integer array, widened: an error for a null or a
// negative one.
TarnelResult<std::vector<uint64_t>> widened_values(const PrimitiveArray& plain, ExecutionCtx& ctx) {
  // A nullable type is accepted as long as no value is null. Validity is computed only for
  // nullable types, as the others cannot hold a null.
  if (plain.array().dtype().is_nullable()) {
    TN_ASSIGN_OR_RETURN(bool all_valid, plain.array().all_valid(ctx));
    if (!all_valid) return TarnelError::invalid_argument("Expected integers without nulls");
  }
  std::vector<uint64_t> out;
  out.reserve(plain.array().len());
  TN_TRY(match_each_integer_ptype(plain.ptype(), [&]<class T>() -> TarnelResult<void> {
    for (const T v : plain.as_slice<T>()) {
      // This has to come before the cast, which would turn -1 into 18446744073709551615. For
      // unsigned types the test is left out at compile time.
      if constexpr (std::is_signed_v<T>) {
        if (v < 0) return TarnelError::invalid_argument(fmt::format("Expected no negative integers, got {}", v));
      }
      out.push_back(static_cast<uint64_t>(v));
    }
    return ok();
  }));
  return out;
}

}  // namespace

TarnelResult<std::vector<uint64_t>> unsigned_values(const ArrayRef& child, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(child, ctx));
  // Goes by the type, not the values: a signed child is refused here even if it holds no negative
  // number, while non_negative_values takes it.
  if (!ptype_is_unsigned_int(plain.ptype())) {
    return TarnelError::invalid_argument(fmt::format("Expected unsigned integers, got {}", plain.array().dtype()));
  }
  return widened_values(plain, ctx);
}

TarnelResult<std::vector<uint64_t>> non_negative_values(const ArrayRef& child, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(child, ctx));
  if (!ptype_is_int(plain.ptype())) {
    return TarnelError::invalid_argument(fmt::format("Expected integers, got {}", plain.array().dtype()));
  }
  return widened_values(plain, ctx);
}

// Narrows without a range check, so the caller must know that every value fits `ptype`: 300
// written as an 8-bit unsigned integer would become 44.
ArrayRef integers(PType ptype, std::span<const uint64_t> values) {
  return match_each_integer_ptype(ptype, [&]<class T>() {
    BufferMut<T> out = BufferMut<T>::with_capacity(values.size());
    for (const uint64_t v : values) out.push(static_cast<T>(v));
    return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
  });
}

TarnelResult<std::vector<BufferRange>> no_buffers(const RowFetchInput& node, size_t,
                                                  std::span<const BufferHandle>) {
  // An unexpected buffer is reported as an error instead of being ignored; otherwise the answer is
  // an empty list, so nothing is fetched.
  if (!node.buffer_lengths.empty()) {
    return TarnelError::other(fmt::format("A node of {} with {} buffers where none belong", node.dtype,
                                          node.buffer_lengths.size()));
  }
  return std::vector<BufferRange>{};
}

// For encodings whose metadata does not depend on which rows are kept. The bytes are copied, so
// the result does not point into `node`.
TarnelResult<RowFetchParts> same_metadata(const RowFetchInput& node, std::span<const BufferHandle>) {
  return RowFetchParts{{node.metadata.begin(), node.metadata.end()}, {}};
}

}  // namespace tarnel::row_fetch
