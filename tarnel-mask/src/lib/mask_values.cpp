/*
 * Holds the explicit bits of a mask with their count and density, and derives the list of set
 * positions or of runs when first asked. Each list is kept in its own cell and may also be
 * supplied at construction. Deriving positions uses the runs if they are there, while debug output
 * shows only the lists already present.
 */
#include <bit>

#include "tarnel/error/error.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

double density_of(uint64_t true_count, uint64_t len) {
  // The length must not be 0, or the quotient is not a number.
  return static_cast<double>(true_count) / static_cast<double>(len);
}

}  // namespace

MaskValues::MaskValues(BitBuffer buffer, uint64_t true_count)
    : buffer_(std::move(buffer)), true_count_(true_count), density_(density_of(true_count, buffer_.len())) {}

// The caller vouches that the list matches the bits: it is stored unchecked and later returned by
// indices() as it is.
MaskValues::MaskValues(BitBuffer buffer, uint64_t true_count, std::vector<uint64_t> indices)
    : buffer_(std::move(buffer)),
      indices_(std::move(indices)),
      true_count_(true_count),
      density_(density_of(true_count, buffer_.len())) {}

MaskValues::MaskValues(BitBuffer buffer, uint64_t true_count, std::vector<MaskSlice> slices)
    : buffer_(std::move(buffer)),
      slices_(std::move(slices)),
      true_count_(true_count),
      density_(density_of(true_count, buffer_.len())) {}

const std::vector<uint64_t>& MaskValues::indices() const {
  return indices_.get_or_init([this] { return compute_indices(); });
}

std::vector<uint64_t> MaskValues::compute_indices() const {
  const uint64_t len = buffer_.len();
  if (true_count_ == 0) return {};
  // Sized once and written through a pointer: a push per index costs a
  // capacity check that the hot loop cannot afford.
  std::vector<uint64_t> out(true_count_);
  uint64_t* next = out.data();
  if (true_count_ == len) {
    for (uint64_t i = 0; i < len; ++i) next[i] = i;
    return out;
  }
  // get() only looks: runs already known are expanded, but they are not computed for this purpose.
  if (const auto* slices = slices_.get()) {
    for (const MaskSlice& s : *slices) {
      for (uint64_t i = s.first; i < s.second; ++i) *next++ = i;
    }
  } else {
    uint64_t base = 0;
    const uint64_t* const end = out.data() + out.size();
    for (uint64_t word : buffer_.chunks()) {
      // A count that disagrees with the bits stops here, before any write past the end.
      if (static_cast<uint64_t>(std::popcount(word)) > static_cast<uint64_t>(end - next)) {
        tarnel_stop("mask true count does not match its bits");
      }
      // A full word is written as 64 consecutive positions, without searching for bits one by one.
      if (word == ~uint64_t{0}) {
        for (uint64_t j = 0; j < 64; ++j) next[j] = base + j;
        next += 64;
      } else {
        while (word != 0) {
          *next++ = base + static_cast<uint64_t>(std::countr_zero(word));
          // Clears the lowest set bit, so positions come out ascending: word 10100 in binary at
          // base 64 gives 66, then 68.
          word &= word - 1;
        }
      }
      base += 64;
    }
  }
  // Catches a count larger than what was written, which would leave zeros at the end of the list.
  assert_eq(static_cast<uint64_t>(next - out.data()), true_count_);
  return out;
}

const std::vector<MaskSlice>& MaskValues::slices() const {
  return slices_.get_or_init([this] {
    std::vector<MaskSlice> out;
    // A full buffer is one run, known without scanning.
    if (true_count_ == buffer_.len()) {
      out.emplace_back(0, buffer_.len());
      return out;
    }
    for (const MaskSlice& run : buffer_.set_slices()) out.push_back(run);
    return out;
  });
}

void MaskValues::fmt_debug(DebugWriter& w) const {
  w.write("true_count=");
  w.value(true_count_);
  w.write(", density=");
  w.value(density_);
  w.write(", ");
  // Printing uses get() so that it does not trigger the computation of a list or change what a
  // later print shows.
  if (const auto* indices = indices_.get()) {
    w.write("indices=");
    w.value(*indices);
    w.write(", ");
  }
  if (const auto* slices = slices_.get()) {
    w.write("slices=");
    DebugList list = w.list();
    for (const MaskSlice& s : *slices) {
      list.entry_with([&s](DebugWriter& ew) {
        ew.write("(");
        ew.value(s.first);
        ew.write(", ");
        ew.value(s.second);
        ew.write(")");
      });
    }
    list.finish();
    w.write(", ");
  }
  if (w.alternate()) w.write("\n");
  buffer_.fmt_debug(w);
}

}  // namespace tarnel
