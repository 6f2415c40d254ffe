/*
 * Builds masks from bits, positions, runs or other masks, and answers rank, count and slicing
 * queries on them. The builders here reduce a result with no row or every row set to a form
 * without bits, so a record of explicit bits holds at least one set and one clear row. The queries
 * rely on that when they take the first or last entry of a list. They settle the two plain forms
 * first, then prefer lists already computed, and read the bits last.
 */
#include "tarnel/mask/mask.hpp"
#include "tarnel/mask/mask_indices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/error/error.hpp>

#include "few_runs.hpp"
#include "run_bits.hpp"

namespace tarnel {
namespace {

std::string format_slice(const MaskSlice& s) { return fmt::format("({}, {})", s.first, s.second); }

[[noreturn]] void rank_out_of_bounds(uint64_t n, uint64_t true_count) {
  tarnel_panic(TarnelError::other(fmt::format("Rank {} out of bounds for mask with true count {}", n, true_count)));
}

}  // namespace

Mask Mask::from_buffer(BitBuffer buffer) {
  const uint64_t count = buffer.true_count();
  return from_buffer_counted(std::move(buffer), count);
}

// The count is taken on trust apart from the upper bound, so the caller must pass the exact number
// of set bits; a wrong one would pick the wrong form or mislead later queries.
Mask Mask::from_buffer_counted(BitBuffer buffer, uint64_t true_count) {
  const uint64_t len = buffer.len();
  TN_ASSERT(true_count <= len, "true_count <= len");
  // Tested before the full case, so a buffer of length 0 becomes all-false.
  if (true_count == 0) return new_false(len);
  if (true_count == len) return new_true(len);
  return adopt(new MaskValues(std::move(buffer), true_count));
}

void check_mask_indices(std::span<const uint64_t> indices) {
  // Starting at 1 lets empty and one-element lists pass without a comparison.
  for (size_t i = 1; i < indices.size(); ++i) {
    if (indices[i] < indices[i - 1]) [[unlikely]]
      tarnel_stop("Mask indices must be sorted");
  }
  for (size_t i = 1; i < indices.size(); ++i) {
    if (indices[i] == indices[i - 1]) [[unlikely]]
      tarnel_stop("Mask indices must be unique");
  }
}

Mask Mask::from_indices(uint64_t len, std::vector<uint64_t> indices) {
  // Both checks cover the whole list before any bits are built.
  check_mask_indices(indices);
  // Stops at the first position not below len.
  BitBuffer bits = BitBufferMut::from_indices(len, indices).freeze();
  // Sorted, unique and in range: the list's size is the count.
  const uint64_t count = indices.size();
  if (count == 0) return new_false(len);
  if (count == len) return new_true(len);
  // The list is kept beside the bits, so a later indices() call has nothing to compute.
  return adopt(new MaskValues(std::move(bits), count, std::move(indices)));
}

// Ranges are half-open, and neighbours may touch: (0,3) and (3,5) are accepted and stay two
// entries, so the stored runs need not be the longest possible ones.
Mask Mask::from_slices(uint64_t len, std::vector<MaskSlice> slices) {
  for (const MaskSlice& s : slices) {
    if (!(s.first < s.second && s.second <= len)) [[unlikely]]
      tarnel_stop("assertion failed: vec.iter().all(|&(b, e)| b < e && e <= len)");
  }
  uint64_t count = 0;
  for (size_t i = 0; i < slices.size(); ++i) {
    if (i > 0) {
      const MaskSlice& a = slices[i - 1];
      const MaskSlice& b = slices[i];
      // Only the starts are compared here. (4,6) after (2,5) passes this test and is reported as
      // overlapping by the next one.
      if (!(a.first < b.first)) [[unlikely]]
        tarnel_stop(fmt::format("Slices must be sorted, got {} and {}", format_slice(a), format_slice(b)));
      if (b.first < a.second) [[unlikely]]
        tarnel_stop(fmt::format("Slices must be non-overlapping, got {} and {}", format_slice(a), format_slice(b)));
    }
    // Ranges are disjoint and inside [0, len), so the sum cannot pass len.
    count += slices[i].second - slices[i].first;
  }
  if (count == 0) return new_false(len);
  // Reached by a single full range as well as by touching ranges that together cover every row.
  if (count == len) return new_true(len);

  BitBuffer bits = mask_detail::bits_of_runs(len, slices);
  return adopt(new MaskValues(std::move(bits), count, std::move(slices)));
}

// The first pass only adds lengths and looks at counts, so a uniform result is returned before any
// bits are allocated.
Mask Mask::concat(std::vector<Mask> parts) {
  uint64_t total = 0;
  bool every_row_true = true;
  bool any_row_true = false;
  for (const Mask& part : parts) {
    // An empty part has a count equal to its length and adds no rows, so it cannot affect either
    // flag.
    if (part.is_empty()) continue;
    if (__builtin_add_overflow(total, part.len(), &total)) [[unlikely]]
      tarnel_stop("assertion failed: concatenated mask length fits in 64 bits");
    const uint64_t count = part.true_count();
    every_row_true = every_row_true && count == part.len();
    any_row_true = any_row_true || count != 0;
  }
  // Also the outcome when there are no parts or only empty ones: the all-true mask of length 0.
  if (every_row_true) return new_true(total);
  if (!any_row_true) return new_false(total);

  BitBufferMut bits = BitBufferMut::with_capacity(total);
  for (const Mask& part : parts) {
    switch (part.kind()) {
      case Kind::AllTrue: bits.append_n(true, part.len()); break;
      case Kind::AllFalse: bits.append_n(false, part.len()); break;
      case Kind::Values: bits.append_buffer(part.values()->bit_buffer()); break;
    }
  }
  return from_buffer(std::move(bits).freeze());
}

uint64_t Mask::true_count() const noexcept {
  switch (kind_) {
    case Kind::AllTrue: return len_;
    case Kind::AllFalse: return 0;
    case Kind::Values: return values_->true_count();
  }
  return 0;
}

// Position of the set row of rank n, counting from 0: with rows 2, 5 and 9 set, rank(1) is 5.
uint64_t Mask::rank(uint64_t n) const {
  const uint64_t count = true_count();
  if (n >= count) [[unlikely]]
    rank_out_of_bounds(n, count);
  // An all-false mask has count 0 and has already stopped above, so past this line values_ is
  // present.
  if (kind_ == Kind::AllTrue) return n;
  if (const auto* indices = values_->indices_if_computed()) return (*indices)[n];
  const std::optional<uint64_t> position = values_->bit_buffer().select(n);
  if (!position) [[unlikely]]
    rank_out_of_bounds(n, count);
  return *position;
}

std::optional<uint64_t> Mask::first() const {
  switch (kind_) {
    case Kind::AllTrue: return len_ > 0 ? std::optional<uint64_t>(0) : std::nullopt;
    case Kind::AllFalse: return std::nullopt;
    case Kind::Values: break;
  }
  // front() needs a non-empty list, which holds because explicit bits include a set row.
  if (const auto* indices = values_->indices_if_computed()) return indices->front();
  if (const auto* slices = values_->slices_if_computed()) return slices->front().first;
  const SetIndices set = values_->bit_buffer().set_indices();
  const auto it = set.begin();
  if (it == set.end()) return std::nullopt;
  return *it;
}

std::optional<uint64_t> Mask::last() const {
  switch (kind_) {
    case Kind::AllTrue: return len_ > 0 ? std::optional<uint64_t>(len_ - 1) : std::nullopt;
    case Kind::AllFalse: return std::nullopt;
    case Kind::Values: break;
  }
  if (const auto* indices = values_->indices_if_computed()) return indices->back();
  // Runs end one past their last row, hence the minus one: a final run (8,10) gives row 9.
  if (const auto* slices = values_->slices_if_computed()) return slices->back().second - 1;
  // The last set row has rank count - 1; the count is at least 1 here, so this cannot wrap.
  const uint64_t n = values_->true_count() - 1;
  const std::optional<uint64_t> position = values_->bit_buffer().select(n);
  if (!position) [[unlikely]]
    rank_out_of_bounds(n, values_->true_count());
  return position;
}

// For each position p, the number of set rows in [0, p). Positions are expected in ascending
// order, which lets a single forward pass serve the whole list.
std::vector<uint64_t> Mask::true_counts_before(std::span<const uint64_t> positions) const {
  switch (kind_) {
    // With every row set, p rows come before position p, so the positions are their own answer.
    case Kind::AllTrue: return {positions.begin(), positions.end()};
    case Kind::AllFalse: return std::vector<uint64_t>(positions.size(), 0);
    case Kind::Values: break;
  }
  std::vector<uint64_t> out;
  out.reserve(positions.size());
  uint64_t previous = 0;
  if (const auto* runs = mask_detail::few_runs(*values_)) {
    // Whole runs before the position, plus the part of the run it cuts: no
    // bit is read.
    size_t next = 0;
    uint64_t whole = 0;
    for (const uint64_t p : positions) {
      if (p > len_) [[unlikely]]
        tarnel_stop("Row indices exceed array length");
      previous = std::max(previous, p);
      // next and whole carry over between positions, so a run is passed once. For runs
      // (2,5),(8,10), position 4 gives 0 + 2, and position 9 gives 3 + 1.
      for (; next < runs->size() && (*runs)[next].second <= previous; ++next)
        whole += (*runs)[next].second - (*runs)[next].first;
      const bool cut = next < runs->size() && (*runs)[next].first < previous;
      out.push_back(whole + (cut ? previous - (*runs)[next].first : 0));
    }
    return out;
  }
  const BitBuffer& bits = values_->bit_buffer();
  uint64_t count = 0;
  for (const uint64_t p : positions) {
    if (p > len_) [[unlikely]]
      tarnel_stop("Row indices exceed array length");
    // Only the stretch since the previous position is counted; a repeated position reuses the
    // running count.
    if (p > previous) {
      count += bits.true_count_range(previous, p);
      previous = p;
    }
    out.push_back(count);
  }
  return out;
}

// The asserts come before the form is looked at, so bad bounds stop for the plain forms too.
Mask Mask::slice(uint64_t start, uint64_t end) const {
  TN_ASSERT(start <= end, "start <= end");
  TN_ASSERT(start <= len_, "start <= self.len()");
  TN_ASSERT(end <= len_, "end <= self.len()");
  switch (kind_) {
    case Kind::AllTrue: return new_true(end - start);
    case Kind::AllFalse: return new_false(end - start);
    case Kind::Values: break;
  }
  // The derived lists stay with the source: a slice computes its own when asked.
  return from_buffer(values_->bit_buffer().slice(start, end));
}

// Keeps the first n set rows and clears the others; the length does not change.
Mask Mask::limit(uint64_t n) && {
  if (n >= len_ || kind_ == Kind::AllFalse) return std::move(*this);
  if (kind_ == Kind::AllTrue) {
    std::vector<Mask> parts;
    parts.push_back(new_true(n));
    parts.push_back(new_false(len_ - n));
    return concat(std::move(parts));
  }
  // Nothing to clear, so the mask is returned with its computed lists.
  if (n >= values_->true_count()) return std::move(*this);
  // Must precede the rank call below, where n - 1 would wrap around.
  if (n == 0) return new_false(len_);
  // The first n selected rows are exactly the bits up to the n-th one: copy
  // that prefix and clear the rest instead of setting n bits one by one.
  const uint64_t cut = rank(n - 1) + 1;
  // With rows 1, 2 and 4 of 6 set and n = 2, rank(1) is 2 and cut is 3: rows 0 to 2 are copied and
  // three clear rows follow.
  BitBufferMut bits = BitBufferMut::with_capacity(len_);
  bits.append_buffer(values_->bit_buffer().slice(0, cut));
  bits.append_n(false, len_ - cut);
  return from_buffer_counted(std::move(bits).freeze(), n);
}

BitBuffer Mask::into_bit_buffer() && {
  switch (kind_) {
    case Kind::AllTrue: return BitBuffer::new_set(len_);
    case Kind::AllFalse: return BitBuffer::new_unset(len_);
    case Kind::Values: break;
  }
  // Taking the reference out of this mask first is what lets the uniqueness test succeed when no
  // other mask shares the record.
  Ref<MaskValues> record = std::move(*this).values_;
  *this = new_false(0);
  // Sole holder: nobody can take a new reference, so the buffer can move out
  // and the rest of the record (with any computed lists) goes with `record`.
  if (record.is_unique()) return std::move(record->buffer_);
  // Other masks still use the record, so its buffer has to stay in place and the caller gets a
  // copy of the BitBuffer.
  return record->buffer_;
}

void Mask::fmt_debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::AllTrue: w.write(fmt::format("All true({})", len_)); return;
    case Kind::AllFalse: w.write(fmt::format("All false({})", len_)); return;
    case Kind::Values: values_->fmt_debug(w); return;
  }
}

}  // namespace tarnel
