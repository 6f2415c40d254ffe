#pragma once
// `Mask`: a selection of rows of known length. Every row selected, no row
// selected, or an explicit `MaskValues` record shared by reference count.
// Constructors normalise, so a `Values` mask always has 0 < true count < len;
// callers can settle the all-true and all-false cases from the form alone.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/utils/debug.hpp>
#include <tarnel/utils/ref.hpp>

#include "tarnel/utils/once_cell.hpp"

namespace tarnel {

// A half-open run of rows [first, second).
using MaskSlice = std::pair<uint64_t, uint64_t>;

// The explicit form: the bits, their count and density fixed at construction,
// and the positions and runs of the selected rows, each computed once on
// first use (or handed in by the constructor that had them).
class MaskValues final : public RefCounted {
 public:
  const BitBuffer& bit_buffer() const noexcept { return buffer_; }
  uint64_t len() const noexcept { return buffer_.len(); }
  uint64_t true_count() const noexcept { return true_count_; }
  double density() const noexcept { return density_; }

  // Positions of the selected rows, ascending; computed on first use.
  const std::vector<uint64_t>& indices() const;
  // Maximal runs of selected rows, ascending; computed on first use.
  const std::vector<MaskSlice>& slices() const;

  // Whether a list is already there; asking never computes it.
  bool has_indices() const noexcept { return indices_.is_filled(); }
  bool has_slices() const noexcept { return slices_.is_filled(); }
  const std::vector<uint64_t>* indices_if_computed() const noexcept { return indices_.get(); }
  const std::vector<MaskSlice>* slices_if_computed() const noexcept { return slices_.get(); }

  // true_count=2, density=0.5, [indices=[..], ][slices=[..], ]BitBuffer { .. }
  void fmt_debug(DebugWriter& w) const;

 private:
  friend class Mask;
  MaskValues(BitBuffer buffer, uint64_t true_count);
  MaskValues(BitBuffer buffer, uint64_t true_count, std::vector<uint64_t> indices);
  MaskValues(BitBuffer buffer, uint64_t true_count, std::vector<MaskSlice> slices);

  std::vector<uint64_t> compute_indices() const;

  BitBuffer buffer_;
  OnceCell<std::vector<uint64_t>> indices_;
  OnceCell<std::vector<MaskSlice>> slices_;
  uint64_t true_count_;
  double density_;
};

class Mask {
 public:
  enum class Kind : uint8_t { AllTrue = 0, AllFalse = 1, Values = 2 };

  // Copies add a reference; a moved-from mask is AllFalse(0).
  Mask(const Mask&) = default;
  Mask& operator=(const Mask&) = default;
  Mask(Mask&& other) noexcept
      : len_(std::exchange(other.len_, 0)),
        kind_(std::exchange(other.kind_, Kind::AllFalse)),
        values_(std::move(other.values_)) {}
  Mask& operator=(Mask&& other) noexcept {
    len_ = std::exchange(other.len_, 0);
    kind_ = std::exchange(other.kind_, Kind::AllFalse);
    values_ = std::move(other.values_);
    return *this;
  }

  static Mask new_true(uint64_t len) noexcept { return Mask(Kind::AllTrue, len); }
  static Mask new_false(uint64_t len) noexcept { return Mask(Kind::AllFalse, len); }
  // Classifies the bits by their count: none set gives AllFalse, all set
  // AllTrue, anything else a new `MaskValues`.
  static Mask from_buffer(BitBuffer buffer);
  // The entry by which bit buffers hand themselves to masks.
  static Mask from_bit_buffer(BitBuffer buffer) { return from_buffer(std::move(buffer)); }
  // Strictly ascending positions below `len`; the list becomes the record's
  // computed positions. Unsorted, repeated or out-of-range positions stop.
  static Mask from_indices(uint64_t len, std::vector<uint64_t> indices);
  // Ascending, non-overlapping, non-empty ranges inside [0, len); the list
  // becomes the record's computed runs. Touching ranges are kept apart.
  static Mask from_slices(uint64_t len, std::vector<MaskSlice> slices);
  // As `from_buffer` for bits whose set-bit count the caller already knows
  // (kernels that count while they write): the bits are not counted again.
  static Mask from_buffer_counted(BitBuffer buffer, uint64_t true_count);
  // The parts laid end to end.
  static Mask concat(std::vector<Mask> parts);

  Kind kind() const noexcept { return kind_; }
  bool all_true() const noexcept { return kind_ == Kind::AllTrue; }
  bool all_false() const noexcept { return kind_ == Kind::AllFalse; }
  // The explicit record, or null for AllTrue and AllFalse.
  const MaskValues* values() const noexcept { return values_.get(); }
  // Whether row `index` (below `len()`) is selected.
  bool value(uint64_t index) const noexcept {
    return kind_ == Kind::Values ? values_->bit_buffer().value(index) : kind_ == Kind::AllTrue;
  }

  uint64_t len() const noexcept { return len_; }
  bool is_empty() const noexcept { return len_ == 0; }
  uint64_t true_count() const noexcept;
  // The share of rows selected: 1 all true, 0 all false, else the bits' own.
  double density() const noexcept {
    return kind_ == Kind::Values ? values_->density() : kind_ == Kind::AllTrue ? 1.0 : 0.0;
  }

  // Position of the selected row of rank n (from 0); stops unless n < true count.
  uint64_t rank(uint64_t n) const;
  std::optional<uint64_t> first() const;
  std::optional<uint64_t> last() const;
  // For each position (ascending), the number of selected rows before it.
  std::vector<uint64_t> true_counts_before(std::span<const uint64_t> positions) const;
  // Rows [start, end); the bytes are shared, derived lists are not carried over.
  Mask slice(uint64_t start, uint64_t end) const;

  // The same length, keeping only the first n selected rows.
  Mask limit(uint64_t n) &&;
  // The rows as bits; a uniquely held record gives up its buffer without a copy.
  BitBuffer into_bit_buffer() &&;

  // Composes two selections: `m` is given over the rows this mask selects
  // (m.len() == true_count()); the result keeps row i when this mask keeps it
  // and `m` keeps its rank among this mask's selected rows.
  Mask intersect_by_rank(const Mask& m) const;

  // "All true(5)", "All false(5)" or the record's form.
  void fmt_debug(DebugWriter& w) const;

  // Boolean algebra on masks of one length (a stop otherwise). `not`, `bitand`
  // and `bitor` are C++ operator tokens, so they are spelled ~, & and |. The
  // rvalue forms may reuse the left operand's bits when nobody else holds them.
  friend Mask operator&(Mask&& x, const Mask& y);
  friend Mask operator&(const Mask& x, const Mask& y);
  friend Mask operator|(Mask&& x, const Mask& y);
  friend Mask bitand_not(Mask&& x, const Mask& y);
  friend Mask operator~(Mask&& x);
  friend Mask operator~(const Mask& x);

 private:
  Mask(Kind kind, uint64_t len) noexcept : len_(len), kind_(kind) {}
  explicit Mask(Ref<MaskValues> values) noexcept
      : len_(values->len()), kind_(Kind::Values), values_(std::move(values)) {}
  static Mask adopt(MaskValues* record) { return Mask(Ref<MaskValues>::adopt(record)); }

  uint64_t len_ = 0;
  Kind kind_ = Kind::AllFalse;
  Ref<MaskValues> values_;
};

}  // namespace tarnel
