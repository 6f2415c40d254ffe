// The arithmetic element loops. The integer add/sub/mul pass has no
// data-dependent branch: each row ORs its overflow bits into one accumulator,
// so the loop vectorises; the validity bits are walked only when the
// accumulator says some row overflowed, to find out whether a valid one did.
#include "tarnel/array/scalar_fn/fns/binary/arithmetic_kernels.hpp"

#include <bit>
#include <limits>
#include <type_traits>

#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

namespace {

template <class T>
constexpr bool kInteger = std::is_integral_v<T>;

template <class T>
Buffer<T> zeros(uint64_t n) {
  return Buffer<T>::zeroed_aligned(n, Alignment::of<T>());
}

// Calls visit(p) for the rows `bits` admits below n, in ascending order,
// until it returns true; says whether it did. Full words run as a plain loop,
// other words visit only their set bits.
template <class Visit>
bool find_valid_row(const BitBuffer& bits, uint64_t n, Visit&& visit) {
  const BitChunks chunks = bits.chunks();
  const uint64_t words = chunks.num_words();
  for (uint64_t k = 0; k < words; ++k) {
    uint64_t word = chunks.word(k);
    const uint64_t base = 64 * k;
    if (word == 0) continue;
    if (base >= n) break;
    const uint64_t remaining = n - base;
    if (remaining < 64) {
      word &= (uint64_t{1} << remaining) - 1;
      if (word == 0) continue;
    }
    if (word == ~uint64_t{0}) {
      for (uint64_t j = 0; j < 64; ++j) {
        if (visit(base + j)) return true;
      }
      continue;
    }
    while (word != 0) {
      if (visit(base + static_cast<uint64_t>(std::countr_zero(word)))) return true;
      word &= word - 1;
    }
  }
  return false;
}

// ---- Integer add, sub and mul -------------------------------------------------

// apply() returns the wrapped result and ORs bits into `acc` from which
// overflowed() tells whether any row overflowed; overflows() is the exact
// test of one row, for the re-check.
template <class T, NumericOperator Op>
struct IntOp {
  using U = std::make_unsigned_t<T>;
  static constexpr bool kSigned = std::is_signed_v<T>;
  static constexpr int kBits = static_cast<int>(sizeof(T) * 8);
  // Products of narrow types are exact in this type.
  using Wide = std::conditional_t<sizeof(T) <= 2, std::conditional_t<kSigned, int32_t, uint32_t>,
                                  std::conditional_t<kSigned, int64_t, uint64_t>>;

  static T apply(T a, T b, U& acc) {
    if constexpr (Op == NumericOperator::Add) {
      const T r = static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
      if constexpr (kSigned) {
        acc |= static_cast<U>((a ^ r) & (b ^ r));
      } else {
        acc |= static_cast<U>(r < a);
      }
      return r;
    } else if constexpr (Op == NumericOperator::Sub) {
      const T r = static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
      if constexpr (kSigned) {
        acc |= static_cast<U>((a ^ b) & (a ^ r));
      } else {
        acc |= static_cast<U>(b > a);
      }
      return r;
    } else {
      static_assert(Op == NumericOperator::Mul);
      if constexpr (sizeof(T) <= 4) {
        const Wide p = static_cast<Wide>(static_cast<Wide>(a) * static_cast<Wide>(b));
        const T r = static_cast<T>(p);
        acc |= static_cast<U>(static_cast<Wide>(r) != p);
        return r;
      } else {
        T r;
        acc |= static_cast<U>(__builtin_mul_overflow(a, b, &r));
        return r;
      }
    }
  }

  static bool overflowed(U acc) {
    if constexpr (kSigned && Op != NumericOperator::Mul) return (acc >> (kBits - 1)) != 0;
    return acc != 0;
  }

  static bool overflows(T a, T b) {
    T r;
    if constexpr (Op == NumericOperator::Add) return __builtin_add_overflow(a, b, &r);
    if constexpr (Op == NumericOperator::Sub) return __builtin_sub_overflow(a, b, &r);
    return __builtin_mul_overflow(a, b, &r);
  }
};

// The compute pass over n rows (row p from elem(p, acc)), then the re-check
// over the valid rows when some row overflowed.
template <class T, NumericOperator Op, class Elem, class Overflows>
NumericKernelOutput<T> checked_loop(uint64_t n, const Mask& validity, Elem&& elem, Overflows&& overflows_at) {
  using U = typename IntOp<T, Op>::U;
  if (validity.all_false()) return {zeros<T>(n), false};
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(n, Alignment::of<T>());
  T* __restrict dst = out.spare_capacity().data();
  U acc = 0;
  for (uint64_t p = 0; p < n; ++p) dst[p] = elem(p, acc);
  out.set_len(n);
  bool overflowed = IntOp<T, Op>::overflowed(acc);
  if (overflowed && !validity.all_true()) {
    overflowed = find_valid_row(validity.values()->bit_buffer(), n, overflows_at);
  }
  return {std::move(out).freeze(), overflowed};
}

// ---- Floating point -------------------------------------------------------------

template <class T, NumericOperator Op>
T float_op(T a, T b) {
  if constexpr (std::is_same_v<T, f16>) {
    return f16::from_f32(float_op<float, Op>(a.to_f32(), b.to_f32()));
  } else if constexpr (Op == NumericOperator::Add) {
    return a + b;
  } else if constexpr (Op == NumericOperator::Sub) {
    return a - b;
  } else if constexpr (Op == NumericOperator::Mul) {
    return a * b;
  } else {
    return a / b;
  }
}

// Null rows are computed like valid ones: nothing can fail.
template <class T, class Elem>
NumericKernelOutput<T> float_loop(uint64_t n, const Mask& validity, Elem&& elem) {
  if (validity.all_false()) return {zeros<T>(n), false};
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(n, Alignment::of<T>());
  T* __restrict dst = out.spare_capacity().data();
  for (uint64_t p = 0; p < n; ++p) dst[p] = elem(p);
  out.set_len(n);
  return {std::move(out).freeze(), false};
}

// ---- Integer division -------------------------------------------------------------

// x / d truncated toward zero; false for a zero divisor or, signed, the minimum by -1.
template <class T>
bool divide(T x, T d, T& q) {
  if (d == 0) return false;
  if constexpr (std::is_signed_v<T>) {
    if (d == -1) {
      if (x == std::numeric_limits<T>::min()) return false;
      q = static_cast<T>(-x);
      return true;
    }
  }
  q = static_cast<T>(x / d);
  return true;
}

constexpr uint64_t kDivBlock = 16;

// Every row divided (all valid): the decision to stop is taken once per block.
template <class T, class Row>
NumericKernelOutput<T> divide_all(uint64_t n, Row&& row) {
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(n, Alignment::of<T>());
  T* __restrict dst = out.spare_capacity().data();
  uint64_t p = 0;
  for (; p + kDivBlock <= n; p += kDivBlock) {
    bool failed = false;
    for (uint64_t j = 0; j < kDivBlock; ++j) {
      T q = 0;
      failed |= !row(p + j, q);
      dst[p + j] = q;
    }
    if (failed) return {zeros<T>(n), true};
  }
  for (; p < n; ++p) {
    T q = 0;
    if (!row(p, q)) return {zeros<T>(n), true};
    dst[p] = q;
  }
  out.set_len(n);
  return {std::move(out).freeze(), false};
}

// Only the rows the mask admits are divided; the others keep 0. The walk
// stops at the first failing row and hands back what it stored until then.
template <class T, class Row>
NumericKernelOutput<T> divide_valid_rows(const BitBuffer& bits, uint64_t n, Row&& row) {
  BufferMut<T> out = BufferMut<T>::zeroed_aligned(n, Alignment::of<T>());
  T* dst = out.as_mut_slice().data();
  const bool failed = find_valid_row(bits, n, [&](uint64_t p) {
    T q = 0;
    if (!row(p, q)) return true;
    dst[p] = q;
    return false;
  });
  return {std::move(out).freeze(), failed};
}

template <class T, class Row>
NumericKernelOutput<T> divide_rows(uint64_t n, const Mask& validity, Row&& row) {
  if (validity.all_false()) return {zeros<T>(n), false};
  if (validity.all_true()) return divide_all<T>(n, row);
  return divide_valid_rows<T>(validity.values()->bit_buffer(), n, row);
}

}  // namespace

template <NativePType T, NumericOperator Op>
bool numeric_checked(T lhs, T rhs, T& out) {
  if constexpr (!kInteger<T>) {
    out = float_op<T, Op>(lhs, rhs);
    return true;
  } else if constexpr (Op == NumericOperator::Div) {
    return divide(lhs, rhs, out);
  } else if constexpr (Op == NumericOperator::Add) {
    return !__builtin_add_overflow(lhs, rhs, &out);
  } else if constexpr (Op == NumericOperator::Sub) {
    return !__builtin_sub_overflow(lhs, rhs, &out);
  } else {
    return !__builtin_mul_overflow(lhs, rhs, &out);
  }
}

template <NativePType T, NumericOperator Op>
NumericKernelOutput<T> numeric_array_array(std::span<const T> lhs, std::span<const T> rhs, const Mask& validity) {
  TN_ASSERT(rhs.size() >= lhs.size(), "rhs.len() >= lhs.len()");
  const uint64_t n = lhs.size();
  const T* __restrict a = lhs.data();
  const T* __restrict b = rhs.data();
  if constexpr (!kInteger<T>) {
    return float_loop<T>(n, validity, [&](uint64_t p) { return float_op<T, Op>(a[p], b[p]); });
  } else if constexpr (Op == NumericOperator::Div) {
    return divide_rows<T>(n, validity, [&](uint64_t p, T& q) { return divide(a[p], b[p], q); });
  } else {
    using Ops = IntOp<T, Op>;
    return checked_loop<T, Op>(
        n, validity, [&](uint64_t p, typename Ops::U& acc) { return Ops::apply(a[p], b[p], acc); },
        [&](uint64_t p) { return Ops::overflows(a[p], b[p]); });
  }
}

template <NativePType T, NumericOperator Op>
NumericKernelOutput<T> numeric_array_constant(std::span<const T> lhs, T c, const Mask& validity) {
  const uint64_t n = lhs.size();
  const T* __restrict a = lhs.data();
  if constexpr (!kInteger<T>) {
    return float_loop<T>(n, validity, [&](uint64_t p) { return float_op<T, Op>(a[p], c); });
  } else if constexpr (Op == NumericOperator::Div) {
    if (validity.all_false()) return {zeros<T>(n), false};
    if (c == 0) {
      // Fails exactly when some row below n is admitted.
      const bool any = validity.all_true() ? n > 0
                                           : find_valid_row(validity.values()->bit_buffer(), n,
                                                            [](uint64_t) { return true; });
      return {zeros<T>(n), any};
    }
    if constexpr (std::is_signed_v<T>) {
      if (c == -1 && validity.all_true()) {
        // Negation: only the minimum fails, found by a flag instead of a branch per row.
        using Ops = IntOp<T, NumericOperator::Sub>;
        NumericKernelOutput<T> out = checked_loop<T, NumericOperator::Sub>(
            n, validity, [&](uint64_t p, typename Ops::U& acc) { return Ops::apply(T{0}, a[p], acc); },
            [](uint64_t) { return true; });
        if (out.overflowed) return {zeros<T>(n), true};
        return out;
      }
    }
    const auto row = [&](uint64_t p, T& q) { return divide(a[p], c, q); };
    if (validity.all_true()) return divide_all<T>(n, row);
    return divide_valid_rows<T>(validity.values()->bit_buffer(), n, row);
  } else {
    using Ops = IntOp<T, Op>;
    return checked_loop<T, Op>(
        n, validity, [&](uint64_t p, typename Ops::U& acc) { return Ops::apply(a[p], c, acc); },
        [&](uint64_t p) { return Ops::overflows(a[p], c); });
  }
}

template <NativePType T, NumericOperator Op>
NumericKernelOutput<T> numeric_constant_array(T c, std::span<const T> rhs, const Mask& validity) {
  const uint64_t n = rhs.size();
  const T* __restrict b = rhs.data();
  if constexpr (!kInteger<T>) {
    return float_loop<T>(n, validity, [&](uint64_t p) { return float_op<T, Op>(c, b[p]); });
  } else if constexpr (Op == NumericOperator::Div) {
    return divide_rows<T>(n, validity, [&](uint64_t p, T& q) { return divide(c, b[p], q); });
  } else {
    using Ops = IntOp<T, Op>;
    return checked_loop<T, Op>(
        n, validity, [&](uint64_t p, typename Ops::U& acc) { return Ops::apply(c, b[p], acc); },
        [&](uint64_t p) { return Ops::overflows(c, b[p]); });
  }
}

#define TN_INSTANTIATE_ARITHMETIC_OP(T, OP)                                                                  \
  template bool numeric_checked<T, NumericOperator::OP>(T, T, T&);                                          \
  template NumericKernelOutput<T> numeric_array_array<T, NumericOperator::OP>(std::span<const T>,           \
                                                                              std::span<const T>, const Mask&); \
  template NumericKernelOutput<T> numeric_array_constant<T, NumericOperator::OP>(std::span<const T>, T,     \
                                                                                 const Mask&);              \
  template NumericKernelOutput<T> numeric_constant_array<T, NumericOperator::OP>(T, std::span<const T>,     \
                                                                                 const Mask&);
#define TN_INSTANTIATE_ARITHMETIC(T)  \
  TN_INSTANTIATE_ARITHMETIC_OP(T, Add) \
  TN_INSTANTIATE_ARITHMETIC_OP(T, Sub) \
  TN_INSTANTIATE_ARITHMETIC_OP(T, Mul) \
  TN_INSTANTIATE_ARITHMETIC_OP(T, Div)
TN_INSTANTIATE_ARITHMETIC(uint8_t)
TN_INSTANTIATE_ARITHMETIC(uint16_t)
TN_INSTANTIATE_ARITHMETIC(uint32_t)
TN_INSTANTIATE_ARITHMETIC(uint64_t)
TN_INSTANTIATE_ARITHMETIC(int8_t)
TN_INSTANTIATE_ARITHMETIC(int16_t)
TN_INSTANTIATE_ARITHMETIC(int32_t)
TN_INSTANTIATE_ARITHMETIC(int64_t)
TN_INSTANTIATE_ARITHMETIC(f16)
TN_INSTANTIATE_ARITHMETIC(float)
TN_INSTANTIATE_ARITHMETIC(double)
#undef TN_INSTANTIATE_ARITHMETIC
#undef TN_INSTANTIATE_ARITHMETIC_OP

}  // namespace tarnel
