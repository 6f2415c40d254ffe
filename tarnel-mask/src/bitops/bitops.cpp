// Boolean algebra of masks. The forms settle most cases; bits are combined
// only when both operands are explicit (or for the complement of one).

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include <tarnel/error/error.hpp>

#include "tarnel/mask/mask.hpp"
#include "../lib/few_runs.hpp"

namespace tarnel {
namespace {

// Checked before either operand is changed or released.
void check_same_len(const Mask& x, const Mask& y) {
  // Row-by-row combination has no meaning for masks of unequal length, and the form switches in
  // the operators never look at the second length.
  if (x.len() != y.len()) [[unlikely]]
    tarnel_panic(TarnelError::other("Masks must have the same length"));
}

// Precondition: m is in the Values form, since the other two forms carry no record to dereference.
// Callers reach this only after their switches have ruled those out.
const BitBuffer& bits_of(const Mask& m) { return m.values()->bit_buffer(); }

// Two masks that know their runs (whole zones, say) intersect run by run:
// no bit of either is read.
std::optional<Mask> and_of_runs(const Mask& x, const Mask& y) {
  const std::vector<MaskSlice>* a = mask_detail::few_runs(*x.values());
  const std::vector<MaskSlice>* b = mask_detail::few_runs(*y.values());
  // Null means the runs are not computed yet or are too many to pay off; the caller then combines
  // the words of bits.
  if (a == nullptr || b == nullptr) return std::nullopt;
  std::vector<MaskSlice> both;
  size_t i = 0;
  size_t j = 0;
  while (i < a->size() && j < b->size()) {
    // With runs (0,5),(8,12) against (3,10), the first pass gives (3,5) and steps i, the second
    // gives (8,10) and steps j, which ends the loop.
    const uint64_t start = std::max((*a)[i].first, (*b)[j].first);
    const uint64_t end = std::min((*a)[i].second, (*b)[j].second);
    // Empty overlaps must be dropped here, because from_slices stops on a range whose start is not
    // below its end.
    if (start < end) both.emplace_back(start, end);
    // The run that ends first cannot meet a later run of the other list, so it is the one to
    // leave. On equal ends j moves, and the finished run of a then yields only an empty overlap.
    if ((*a)[i].second < (*b)[j].second) {
      ++i;
    } else {
      ++j;
    }
  }
  // The overlaps come out sorted and disjoint as from_slices demands. No overlap at all becomes
  // the all-false form, and otherwise the result knows its own runs for the next intersection.
  return Mask::from_slices(x.len(), std::move(both));
}

}  // namespace

// Consuming form: x may give up its buffer, so the length check and the run-by-run attempt, which
// still need x intact, come first.
Mask operator&(Mask&& x, const Mask& y) {
  check_same_len(x, y);
  const uint64_t n = x.len();
  switch (x.kind()) {
    case Mask::Kind::AllTrue: return y.all_false() ? Mask::new_false(n) : y;
    case Mask::Kind::AllFalse: return Mask::new_false(n);
    case Mask::Kind::Values: break;
  }
  switch (y.kind()) {
    case Mask::Kind::AllTrue: return std::move(x);
    case Mask::Kind::AllFalse: return Mask::new_false(n);
    case Mask::Kind::Values: break;
  }
  if (auto runs = and_of_runs(x, y)) return std::move(*runs);
  // from_buffer counts the new bits, so two disjoint operands end up as the all-false form rather
  // than as explicit bits.
  return Mask::from_buffer(std::move(x).into_bit_buffer() & bits_of(y));
}

Mask operator&(const Mask& x, const Mask& y) {
  check_same_len(x, y);
  const uint64_t n = x.len();
  switch (x.kind()) {
    case Mask::Kind::AllTrue: return y.all_false() ? Mask::new_false(n) : y;
    case Mask::Kind::AllFalse: return Mask::new_false(n);
    case Mask::Kind::Values: break;
  }
  switch (y.kind()) {
    case Mask::Kind::AllTrue: return x;
    case Mask::Kind::AllFalse: return Mask::new_false(n);
    case Mask::Kind::Values: break;
  }
  if (auto runs = and_of_runs(x, y)) return std::move(*runs);
  return Mask::from_buffer(bits_of(x) & bits_of(y));
}

Mask operator|(Mask&& x, const Mask& y) {
  check_same_len(x, y);
  const uint64_t n = x.len();
  switch (x.kind()) {
    case Mask::Kind::AllTrue: return Mask::new_true(n);
    case Mask::Kind::AllFalse: return y.all_false() ? Mask::new_false(n) : y;
    case Mask::Kind::Values: break;
  }
  switch (y.kind()) {
    case Mask::Kind::AllTrue: {
      // The move takes the operand's record out of the caller's mask, and it is let go on return.
      Mask released = std::move(x);
      return Mask::new_true(n);
    }
    case Mask::Kind::AllFalse: return std::move(x);
    case Mask::Kind::Values: break;
  }
  return Mask::from_buffer(std::move(x).into_bit_buffer() | bits_of(y));
}

// Keeps the rows set in x and clear in y: x = 1100 with y = 1010 gives 0100.
Mask bitand_not(Mask&& x, const Mask& y) {
  check_same_len(x, y);
  const uint64_t n = x.len();
  switch (x.kind()) {
    case Mask::Kind::AllTrue:
      switch (y.kind()) {
        case Mask::Kind::AllTrue: return Mask::new_false(n);
        case Mask::Kind::AllFalse: return Mask::new_true(n);
        case Mask::Kind::Values: return ~y;
      }
      break;
    case Mask::Kind::AllFalse: return Mask::new_false(n);
    case Mask::Kind::Values: break;
  }
  switch (y.kind()) {
    case Mask::Kind::AllTrue: {
      Mask released = std::move(x);
      return Mask::new_false(n);
    }
    case Mask::Kind::AllFalse: return std::move(x);
    case Mask::Kind::Values: break;
  }
  return Mask::from_buffer(bitand_not(std::move(x).into_bit_buffer(), bits_of(y)));
}

Mask operator~(const Mask& x) {
  switch (x.kind()) {
    case Mask::Kind::AllTrue: return Mask::new_false(x.len());
    case Mask::Kind::AllFalse: return Mask::new_true(x.len());
    case Mask::Kind::Values: break;
  }
  return Mask::from_buffer(~bits_of(x));
}

// Builds new bits as the borrowing form does, then drops the operand.
Mask operator~(Mask&& x) {
  const Mask operand = std::move(x);
  // operand is a const lvalue, so this picks the borrowing overload and does not call itself.
  return ~operand;
}

}  // namespace tarnel
