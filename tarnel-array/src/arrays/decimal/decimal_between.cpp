// The comparisons are template arguments, chosen once per call, so the row
// loop never tests the options; 64 results are packed into one word before
// it is stored.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/decimal/decimal_between.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar/decimal_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/between/between_adaptor.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

namespace {

// How a bound takes part: every value passes, or the bound is compared.
enum class Test : uint8_t { Always, Less, LessEq };

// One comparison serves both bounds: the lower bound is passed as `smaller` for the first test,
// the row as `smaller` for the second. `Always` ignores its operands, so a placeholder bound does
// no harm there.
template <Test kTest, class T>
bool passes(const T& smaller, const T& larger) {
  if constexpr (kTest == Test::Always) {
    return true;
  } else if constexpr (kTest == Test::Less) {
    return smaller < larger;
  } else {
    return smaller <= larger;
  }
}

// Writes one word per started block of 64 rows, so `words` needs room for n / 64 rounded up: 130
// rows fill three words, from 64, 64 and 2 rows.
template <class T, Test kLower, Test kUpper>
void fill_words(std::span<const T> values, const T& lower, const T& upper, uint64_t* words) {
  const size_t n = values.size();
  for (size_t w = 0; w * 64 < n; ++w) {
    const size_t count = std::min<size_t>(64, n - w * 64);
    const T* block = values.data() + w * 64;
    uint64_t word = 0;
    for (size_t j = 0; j < count; ++j) {
      // Both tests every row, without a branch: a bitwise And of the two bits.
      const uint64_t in = static_cast<uint64_t>(passes<kLower>(lower, block[j])) &
                          static_cast<uint64_t>(passes<kUpper>(block[j], upper));
      // Row j of the block goes to bit j, lowest first: row 70 is bit 6 of word 1. Bits past the
      // last row stay zero.
      word |= in << j;
    }
    words[w] = word;
  }
}

// Turns the upper test from a run-time value into a template argument; the caller has already
// fixed the lower one. Three tests on each side make nine loops per storage width.
template <class T, Test kLower>
void fill_words_upper(std::span<const T> values, const T& lower, Test upper_test, const T& upper, uint64_t* words) {
  switch (upper_test) {
    case Test::Always: return fill_words<T, kLower, Test::Always>(values, lower, upper, words);
    case Test::Less: return fill_words<T, kLower, Test::Less>(values, lower, upper, words);
    case Test::LessEq: return fill_words<T, kLower, Test::LessEq>(values, lower, upper, words);
  }
}

// Covers bounds that are really compared; `Always` arises only from a bound outside the storage
// range.
Test test_of(Strictness s) { return s == Strictness::Strict ? Test::Less : Test::LessEq; }

// A bound in the storage width T: its native value, or where it lies when
// outside T's range.
template <DecimalNative T>
struct Bound {
  // `value` is meaningful only for `Inside`; for the other two places it is a default that must
  // not be compared.
  enum class Place : uint8_t { Inside, BelowRange, AboveRange } place;
  T value;
};

template <DecimalNative T>
Bound<T> fit(const DecimalValue& v) {
  if (std::optional<T> native = v.to_native<T>()) return {Bound<T>::Place::Inside, *native};
  // Zero fits any width, so a value that does not fit is positive or negative and its sign tells
  // the side: in i8, 300 lies above the range and -300 below it.
  return {v.to_i256() < i256(0) ? Bound<T>::Place::BelowRange : Bound<T>::Place::AboveRange, T{}};
}

template <DecimalNative T>
BitBuffer between_bits(const DecimalData& data, uint64_t n, const DecimalValue& lo, const DecimalValue& hi,
                       const BetweenOptions& options) {
  // Rounded up to whole words and zeroed, because the loops may be skipped and zero bits then read
  // as "not between".
  BufferMut<uint64_t> words = BufferMut<uint64_t>::zeroed((n + 63) / 64);
  const Bound<T> lower = fit<T>(lo);
  const Bound<T> upper = fit<T>(hi);
  // A lower bound above the range or an upper one below it admits no value:
  // the words stay zero.
  if (lower.place != Bound<T>::Place::AboveRange && upper.place != Bound<T>::Place::BelowRange) {
    const Buffer<T> values = DecimalArray::buffer<T>(data);
    const std::span<const T> rows = values.as_slice().first(n);
    // An upper bound above the storage range exceeds any stored value, so strictness no longer
    // matters. The lower bound is treated likewise when it lies below the range.
    const Test upper_test = upper.place == Bound<T>::Place::AboveRange ? Test::Always : test_of(options.upper_strict);
    if (lower.place == Bound<T>::Place::BelowRange) {
      fill_words_upper<T, Test::Always>(rows, lower.value, upper_test, upper.value, words.data());
    } else if (options.lower_strict == Strictness::Strict) {
      fill_words_upper<T, Test::Less>(rows, lower.value, upper_test, upper.value, words.data());
    } else {
      fill_words_upper<T, Test::LessEq>(rows, lower.value, upper_test, upper.value, words.data());
    }
  }
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  // Drops the unused tail of the last word: 130 rows take (130 + 7) / 8 = 17 of the 24 bytes.
  return BitBuffer(bytes.slice(0, (n + 7) / 8), n);
}

// Empty both for a bound that is not decimal and for a null one; `decimal_between` declines in
// either case.
std::optional<DecimalValue> decimal_bound(const Scalar& bound) {
  if (!bound.dtype().is_decimal()) return std::nullopt;
  return bound.as_decimal().value();
}

// Gives the adaptor the encoding, a name and the function to call, so that the kernel can be
// registered below.
struct DecimalBetween {
  using Encoding = Decimal;
  static constexpr std::string_view name = "Decimal";
  static TarnelResult<std::optional<ArrayRef>> between(const ArrayRef& array, const ArrayRef& lower,
                                                       const ArrayRef& upper, const BetweenOptions& options) {
    return decimal_between(array, lower, upper, options);
  }
};

}  // namespace

// Compares the rows with two constant bounds in the array's own storage width. An empty optional
// declines the work. Null rows are compared too, by whatever bytes they hold; the validity
// attached afterwards hides those bits.
TarnelResult<std::optional<ArrayRef>> decimal_between(const ArrayRef& array, const ArrayRef& lower,
                                                      const ArrayRef& upper, const BetweenOptions& options) {
  std::optional<Scalar> lo = as_constant(lower);
  std::optional<Scalar> hi = as_constant(upper);
  if (!lo || !hi) return std::optional<ArrayRef>();
  std::optional<DecimalValue> lo_value = decimal_bound(*lo);
  std::optional<DecimalValue> hi_value = decimal_bound(*hi);
  if (!lo_value || !hi_value) return std::optional<ArrayRef>();
  const bool nullable = array.dtype().is_nullable() || lo->dtype().is_nullable() || hi->dtype().is_nullable();

  const DecimalData& data = array.data<Decimal>();
  BitBuffer bits = match_each_decimal_type(data.values_type, [&]<class T>() {
    return between_bits<T>(data, array.len(), *lo_value, *hi_value, options);
  });
  Validity validity = tarnel_expect(array.validity(), "validity should be derivable");
  // The kind of validity decides the result's nullability: a non-nullable array with a nullable
  // bound has no null rows, yet its result must be nullable, hence all valid.
  if (nullable && validity.kind() == Validity::Kind::NonNullable) validity = Validity::all_valid();
  return std::optional<ArrayRef>(
      tarnel_expect(BoolArray::try_new(std::move(bits), std::move(validity)), "Failed to create BoolArray")
          .into_array());
}

// Keyed by the parent function and the child's encoding, so the kernel applies to a between over a
// decimal array.
void register_decimal_between(const EncodingTables& tables) {
  tables.execute_parent(BetweenFn::id(), Decimal::id(),
                        registered_execute_parent_kernel<Decimal, BetweenExecuteAdaptor<DecimalBetween>>());
}

}  // namespace tarnel
