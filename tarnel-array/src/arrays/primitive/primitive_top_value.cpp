/*
 * Finds the most frequent valid value of a primitive array and how often it occurs. Empty and
 * all-invalid arrays get an empty answer; otherwise the validity becomes a mask and the rows are
 * viewed as unsigned integers of their width. A hash table tallies the rows the mask admits, and
 * the winning bits are cast back to the array's type.
 */
#include "tarnel/array/arrays/primitive/primitive_top_value.hpp"

#include <bit>
#include <unordered_map>

#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

template <size_t kWidth>
using BitsOf = std::conditional_t<kWidth == 1, uint8_t,
                                  std::conditional_t<kWidth == 2, uint16_t,
                                                     std::conditional_t<kWidth == 4, uint32_t, uint64_t>>>;

struct Tally {
  uint64_t count = 0;
  uint64_t first_row = 0;
};

// Counted by bit pattern, one routine per element width.
template <class Bits>
std::pair<Bits, uint64_t> count_top_value(std::span<const Bits> values, const Mask& mask) {
  // Equality is that of the bits: 0.0 and -0.0 are counted apart, while NaNs of one bit pattern
  // share a tally.
  std::unordered_map<Bits, Tally> table;
  auto count = [&](uint64_t row) {
    // An existing tally is left as it is, so first_row stays the row where the value was first
    // met.
    auto [it, inserted] = table.try_emplace(values[row], Tally{0, row});
    ++it->second.count;
  };
  if (mask.all_true()) {
    for (uint64_t row = 0; row < values.size(); ++row) count(row);
  } else if (const MaskValues* valid = mask.values()) {
    for (uint64_t row : valid->indices()) count(row);
  } else {
    tarnel_stop("All invalid arrays should be handled earlier");
  }
  if (table.empty()) tarnel_panic(TarnelError::assertion_failed("non-empty"));
  auto best = table.begin();
  for (auto it = table.begin(); it != table.end(); ++it) {
    const bool more = it->second.count > best->second.count;
    // The table's iteration order is unspecified, so ties need a rule of their own. In 7, 3, 3, 7
    // both values count 2, and 7 wins because its first row is 0 and not 1.
    const bool tie_earlier = it->second.count == best->second.count && it->second.first_row < best->second.first_row;
    if (more || tie_earlier) best = it;
  }
  return {best->first, best->second.count};
}

}  // namespace

TarnelResult<std::optional<std::pair<PValue, uint64_t>>> primitive_top_value(const PrimitiveArray& array,
                                                                             ExecutionCtx& ctx) {
  using Answer = std::optional<std::pair<PValue, uint64_t>>;
  if (array.len() == 0) return Answer();
  TN_ASSIGN_OR_RETURN(Validity validity, array.array().validity());
  if (validity.kind() == Validity::Kind::AllInvalid) return Answer();
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(array.len(), ctx));
  return match_each_ptype(array.ptype(), [&]<class T>() -> TarnelResult<Answer> {
    using Bits = BitsOf<sizeof(T)>;
    const std::span<const T> typed = array.as_slice<T>().first(array.len());
    const std::span<const Bits> bits(reinterpret_cast<const Bits*>(typed.data()), typed.size());
    const auto [winner, count] = count_top_value<Bits>(bits, mask);
    return Answer(std::pair<PValue, uint64_t>(PValue(std::bit_cast<T>(winner)), count));
  });
}

}  // namespace tarnel
