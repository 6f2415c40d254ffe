// Boolean algebra of masks. The forms settle most cases; bits are combined
// only when both operands are explicit (or for the complement of one).

#include <fmt/format.h>

#include <tarnel/error/error.hpp>

#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

// Checked before either operand is changed or released.
void check_same_len(const Mask& x, const Mask& y) {
  if (x.len() != y.len()) [[unlikely]]
    tarnel_panic(TarnelError::other("Masks must have the same length"));
}

const BitBuffer& bits_of(const Mask& m) { return m.values()->bit_buffer(); }

}  // namespace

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
      Mask released = std::move(x);
      return Mask::new_true(n);
    }
    case Mask::Kind::AllFalse: return std::move(x);
    case Mask::Kind::Values: break;
  }
  return Mask::from_buffer(std::move(x).into_bit_buffer() | bits_of(y));
}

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
  return ~operand;
}

}  // namespace tarnel
