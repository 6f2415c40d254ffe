#pragma once
// Checks of every kernel an encoding may register, each comparing an encoded
// array with its canonical form: the canonical form's answer (through the
// array library's own kernels) is the one wanted. Each check returns the
// first difference it finds as text, or nothing. The conformance suite runs
// them over each family's samples; the random-array test over compressed
// arrays of many shapes and lengths.
//
// Both answers are taken to canonical form before they are compared, so a
// kernel that answers lazily and fails only when executed is caught too; an
// error on one side and rows on the other is a difference.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/decimal_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/columns.hpp"

namespace tarnel::conformance {

using Difference = std::optional<std::string>;

// A fresh encoded array each call, so no check answers from statistics an
// earlier one cached.
using Fresh = std::function<ArrayRef()>;

// ---- comparing answers -------------------------------------------------------------------

struct Answer {
  std::optional<std::string> error;
  ArrayRef rows;  // canonical, when there is no error
};

inline Answer answer_of(const TarnelResult<ArrayRef>& result, ExecutionCtx& ctx) {
  if (!result.ok()) return {result.error().to_string(), {}};
  TarnelResult<ArrayRef> rows = execute_until_canonical(*result, ctx);
  if (!rows.ok()) return {rows.error().to_string(), {}};
  // A canonical extension array may keep its storage lazy: its errors count too.
  if (const std::optional<ExtensionArray> ext = ExtensionArray::from_array(*rows)) {
    TarnelResult<ArrayRef> storage = execute_until_canonical(ext->storage(), ctx);
    if (!storage.ok()) return {storage.error().to_string(), {}};
    return {std::nullopt, ExtensionArray::make(ext->ext_dtype(), std::move(storage).value())};
  }
  return {std::nullopt, std::move(rows).value()};
}

namespace checks_detail {

// One flag per row: whether it is valid.
inline std::optional<std::vector<bool>> valid_rows(const ArrayRef& a, ExecutionCtx& ctx) {
  TarnelResult<Validity> validity = a.validity();
  if (!validity.ok()) return std::nullopt;
  TarnelResult<Mask> mask = validity->to_logical(a.len(), ctx);
  if (!mask.ok()) return std::nullopt;
  std::vector<bool> out(a.len(), mask->all_true());
  if (mask->values() != nullptr) {
    const BitBuffer& bits = mask->values()->bit_buffer();
    for (uint64_t i = 0; i < a.len(); ++i) out[i] = bits.value(i);
  }
  return out;
}

// The first row whose null flag or value differs, read straight from the
// canonical forms (primitive, boolean, decimal of one storage width,
// strings, binary, and extensions over those): none when every row is
// equal; nothing when the form is not read here.
inline std::optional<std::optional<uint64_t>> first_unequal_row(const ArrayRef& got, const ArrayRef& want,
                                                                ExecutionCtx& ctx) {
  using Found = std::optional<std::optional<uint64_t>>;
  if (got.is<Extension>() && want.is<Extension>()) {
    return first_unequal_row(ExtensionArray::from_array(got)->storage(), ExtensionArray::from_array(want)->storage(), ctx);
  }
  const std::optional<std::vector<bool>> gv = valid_rows(got, ctx), wv = valid_rows(want, ctx);
  if (!gv || !wv) return std::nullopt;
  // `same(i)` compares the values of a row valid on both sides.
  auto scan = [&](auto same) -> Found {
    for (uint64_t i = 0; i < want.len(); ++i) {
      if ((*gv)[i] != (*wv)[i] || ((*wv)[i] && !same(i))) return std::optional<uint64_t>(i);
    }
    return std::optional<uint64_t>();
  };
  if (const auto g = PrimitiveArray::from_array(got), w = PrimitiveArray::from_array(want); g && w) {
    if (g->ptype() != w->ptype()) return std::nullopt;
    return match_each_ptype(w->ptype(), [&]<class T>() -> Found {
      const std::span<const T> a = g->template as_slice<T>(), b = w->template as_slice<T>();
      return scan([&](uint64_t i) { return std::memcmp(&a[i], &b[i], sizeof(T)) == 0; });
    });
  }
  if (const auto g = BoolArray::from_array(got), w = BoolArray::from_array(want); g && w) {
    return scan([&](uint64_t i) { return g->value(i) == w->value(i); });
  }
  if (const auto g = VarBinViewArray::from_array(got), w = VarBinViewArray::from_array(want); g && w) {
    return scan([&](uint64_t i) { return g->bytes_at(i) == w->bytes_at(i); });
  }
  if (got.is<Decimal>() && want.is<Decimal>()) {
    const DecimalData& g = got.data<Decimal>();
    const DecimalData& w = want.data<Decimal>();
    if (g.values_type != w.values_type) return std::nullopt;
    return match_each_decimal_type(w.values_type, [&]<class D>() -> Found {
      const Buffer<D> a = DecimalArray::buffer<D>(g), b = DecimalArray::buffer<D>(w);
      return scan([&](uint64_t i) { return std::memcmp(&a[i], &b[i], sizeof(D)) == 0; });
    });
  }
  return std::nullopt;
}

}  // namespace checks_detail

// The first row where the two canonical arrays differ (type, length, then rows).
inline Difference row_difference(const ArrayRef& got, const ArrayRef& want, ExecutionCtx& ctx) {
  if (got.dtype() != want.dtype()) return "type " + got.dtype().to_string() + ", wanted " + want.dtype().to_string();
  if (got.len() != want.len()) return "length " + std::to_string(got.len()) + ", wanted " + std::to_string(want.len());
  if (got.array_eq(want, EqPrecision::Value)) return std::nullopt;
  // Unequal buffers may still hold equal rows (other bytes under the nulls).
  uint64_t from = 0;
  if (const auto found = checks_detail::first_unequal_row(got, want, ctx)) {
    if (!*found) return std::nullopt;
    from = **found;
  }
  for (uint64_t i = from; i < want.len(); ++i) {
    TarnelResult<Scalar> g = got.scalar_at(i, ctx);
    TarnelResult<Scalar> w = want.scalar_at(i, ctx);
    if (!g.ok() || !w.ok()) return "row " + std::to_string(i) + " does not read";
    if (*g != *w) return "row " + std::to_string(i) + ": " + g->to_string() + ", wanted " + w->to_string();
  }
  return std::nullopt;
}

inline Difference answer_difference(const TarnelResult<ArrayRef>& got, const TarnelResult<ArrayRef>& want,
                                    ExecutionCtx& ctx) {
  const Answer g = answer_of(got, ctx);
  const Answer w = answer_of(want, ctx);
  if (g.error && w.error) return std::nullopt;
  if (g.error) return "error \"" + *g.error + "\" where the canonical form answers";
  if (w.error) return "an answer where the canonical form gives \"" + *w.error + "\"";
  return row_difference(g.rows, w.rows, ctx);
}

inline Difference labelled(std::string label, Difference d) {
  if (!d) return d;
  return label + ": " + *d;
}

// ---- the cases ---------------------------------------------------------------------------

struct RowRange {
  uint64_t start;
  uint64_t stop;
};

// Whole, without the ends, one row, the middle third, empty, and ranges that
// start and end inside a 1,024-row block or straddle a block's edge.
inline std::vector<RowRange> ranges_over(uint64_t len) {
  std::vector<RowRange> out{{0, len}, {len / 2, len / 2}};
  if (len >= 1) out.push_back({len - 1, len});
  if (len >= 2) {
    out.push_back({1, len});
    out.push_back({0, len - 1});
    out.push_back({len / 2, len / 2 + 1});
  }
  if (len >= 3) out.push_back({len / 3, 2 * len / 3 + 1});
  if (len > 1030) {
    out.push_back({1000, 1030});
    out.push_back({1023, 1025});
    out.push_back({len - 1030, len - 3});
  }
  if (len > 2100) {
    out.push_back({1024, 2048});
    out.push_back({517, 2090});
  }
  return out;
}

// All, none, every other, the first and the last row, and a sparse and a dense random choice.
inline std::vector<std::pair<std::string, Mask>> masks_over(uint64_t len) {
  std::vector<std::pair<std::string, Mask>> out{{"all", Mask::new_true(len)}, {"none", Mask::new_false(len)}};
  if (len == 0) return out;
  std::mt19937_64 rng(len);
  std::vector<bool> every_other(len), ends(len), sparse(len), dense(len);
  for (uint64_t i = 0; i < len; ++i) {
    every_other[i] = i % 2 == 0;
    ends[i] = i == 0 || i + 1 == len;
    sparse[i] = rng() % 10 == 0;
    dense[i] = rng() % 10 != 0;
  }
  out.emplace_back("every other", test::mask_of(every_other));
  out.emplace_back("first and last", test::mask_of(ends));
  out.emplace_back("sparse", test::mask_of(sparse));
  out.emplace_back("dense", test::mask_of(dense));
  return out;
}

template <class T>
ArrayRef index_array(const std::vector<T>& indices, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(indices), std::move(validity)).into_array();
}

// Reversed, repeated, with null indices, and narrow indices; empty indices for an empty array.
inline std::vector<std::pair<std::string, ArrayRef>> indices_over(uint64_t len) {
  std::vector<std::pair<std::string, ArrayRef>> out{{"none", index_array<uint32_t>({})}};
  if (len == 0) return out;
  std::vector<uint64_t> reversed;
  for (uint64_t i = len; i-- > 0;) reversed.push_back(i);
  out.emplace_back("reversed", index_array<uint64_t>(reversed));
  const auto last = static_cast<uint32_t>(len - 1);
  const auto mid = static_cast<uint32_t>(len / 2);
  out.emplace_back("repeated", index_array<uint32_t>({0, 0, last, 0, mid, mid}));
  out.emplace_back("with a null",
                   index_array<uint32_t>({last, 0, 0}, test::validity_of({true, false, true})));
  // Null indices whose stored value is past the end: only the valid ones are read.
  out.emplace_back("null past the end",
                   index_array<uint64_t>({mid, len + 7, 0, UINT64_MAX}, test::validity_of({true, false, true, false})));
  if (len <= 256) out.emplace_back("u8", index_array<uint8_t>({static_cast<uint8_t>(len - 1), 0}));
  return out;
}

// ---- constants of a type -----------------------------------------------------------------

namespace checks_detail {

inline void add_unique(std::vector<Scalar>& out, Scalar s) {
  for (const Scalar& have : out) {
    if (have == s && have.dtype() == s.dtype()) return;
  }
  out.push_back(std::move(s));
}

template <NativePType T>
std::optional<T> native_of(const Scalar& s) {
  if (s.is_null() || !s.dtype().is_primitive() || s.dtype().as_ptype() != ptype_of<T>) return std::nullopt;
  return s.as_primitive().typed_value<T>();
}

// The type's extremes, each value's neighbours, values between and outside
// `low`..`high`, and for floats NaN, the infinities and both zeros.
template <NativePType T>
void add_primitive_constants(std::vector<Scalar>& out, const std::vector<Scalar>& values, std::optional<T> low,
                             std::optional<T> high, Nullability n) {
  auto add = [&](T v) { add_unique(out, Scalar::primitive(v, n)); };
  if constexpr (std::is_same_v<T, f16>) {
    for (const Scalar& s : values) add_unique(out, s);
    add(f16::from_f32(std::numeric_limits<float>::quiet_NaN()));
    add(f16::from_f32(-0.0f));
    add(f16::from_f32(std::numeric_limits<float>::infinity()));
  } else {
    using L = std::numeric_limits<T>;
    add(L::lowest());
    add(L::max());
    for (const Scalar& s : values) {
      const std::optional<T> v = native_of<T>(s);
      if (!v) continue;
      add(*v);
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isfinite(*v)) {
          add(std::nextafter(*v, L::lowest()));
          add(std::nextafter(*v, L::max()));
        }
      } else {
        if (*v > L::lowest()) add(static_cast<T>(*v - 1));
        if (*v < L::max()) add(static_cast<T>(*v + 1));
      }
    }
    if (low && high) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isfinite(*low) && std::isfinite(*high)) {
          add(*low / 2 + *high / 2);
          add(*low - std::abs(*low) - 1);
          add(*high + std::abs(*high) + 1);
        }
      } else {
        // On the unsigned twin: the distance may not fit the signed type.
        using U = std::make_unsigned_t<T>;
        const U distance = static_cast<U>(static_cast<U>(*high) - static_cast<U>(*low));
        add(static_cast<T>(static_cast<U>(static_cast<U>(*low) + distance / 2)));
        add(static_cast<T>(static_cast<U>(static_cast<U>(*low) + distance / 3)));
      }
    }
    if constexpr (std::is_floating_point_v<T>) {
      add(L::quiet_NaN());
      add(-L::quiet_NaN());
      add(L::infinity());
      add(-L::infinity());
      add(T(0));
      add(-T(0));
      add(L::denorm_min());
      add(-L::denorm_min());
    }
  }
}

// A decimal type's extremes (all nines of its precision) and each value's
// neighbours, for precisions that fit 128 bits.
inline void add_decimal_constants(std::vector<Scalar>& out, const std::vector<Scalar>& values, const DType& dtype) {
  const DecimalDType decimal = dtype.as_decimal();
  for (const Scalar& s : values) add_unique(out, s);
  if (decimal.precision() > 38) return;
  auto add = [&](__int128 v) {
    if (TarnelResult<Scalar> s = Scalar::try_decimal(DecimalValue(v), decimal, dtype.nullability()); s.ok()) {
      add_unique(out, std::move(s).value());
    }
  };
  __int128 nines = 1;
  for (int i = 0; i < decimal.precision(); ++i) nines *= 10;
  nines -= 1;
  add(nines);
  add(-nines);
  for (const Scalar& s : values) {
    if (s.is_null() || !s.dtype().is_decimal()) continue;
    const std::optional<DecimalValue> value = s.as_decimal().value();  // a copy: the view is a temporary
    const std::optional<__int128> v = value ? value->cast_i128() : std::nullopt;
    if (!v) continue;
    if (*v > -nines) add(*v - 1);
    if (*v < nines) add(*v + 1);
  }
}

}  // namespace checks_detail

// Constants of the array's type to compare it with: a row's value (first,
// middle, last), the extremes of the rows, `extra` (values the family knows
// matter, such as a reference), and, for numbers, each type's extremes, the
// values' neighbours, values between and outside the rows, and the special
// floats. Never the null: a null constant is tested on its own.
inline std::vector<Scalar> constants_for(const ArrayRef& canonical, const std::vector<Scalar>& extra, ExecutionCtx& ctx) {
  std::vector<Scalar> values;
  const uint64_t len = canonical.len();
  for (uint64_t row : {uint64_t{0}, len / 2, len == 0 ? 0 : len - 1}) {
    if (row >= len) continue;
    TarnelResult<Scalar> value = canonical.scalar_at(row, ctx);
    if (value.ok() && !value->is_null()) values.push_back(*value);
  }
  std::optional<Scalar> low, high;
  if (TarnelResult<std::optional<MinMaxResult>> extremes = min_max(canonical, ctx); extremes.ok() && extremes->has_value()) {
    low = (*extremes)->min;
    high = (*extremes)->max;
  }
  const DType& dtype = canonical.dtype();
  const Nullability n = dtype.nullability();
  // Extremes and extras take the array's nullability, so that they compare with it.
  auto retyped = [&](const Scalar& s) -> std::optional<Scalar> {
    TarnelResult<Scalar> cast = s.cast(dtype.with_nullability(n));
    if (!cast.ok()) return std::nullopt;
    return std::move(cast).value();
  };
  for (const std::optional<Scalar>& s : {low, high}) {
    if (s) {
      if (std::optional<Scalar> r = retyped(*s)) values.push_back(*r);
    }
  }
  for (const Scalar& s : extra) {
    if (std::optional<Scalar> r = retyped(s)) values.push_back(*r);
  }
  std::vector<Scalar> out;
  if (dtype.is_primitive()) {
    match_each_ptype(dtype.as_ptype(), [&]<class T>() {
      auto native = [&](const std::optional<Scalar>& s) -> std::optional<T> {
        const std::optional<Scalar> r = s ? retyped(*s) : std::nullopt;
        return r ? checks_detail::native_of<T>(*r) : std::nullopt;
      };
      const std::optional<T> lo = native(low), hi = native(high);
      checks_detail::add_primitive_constants<T>(out, values, lo, hi, n);
    });
  } else if (dtype.is_decimal()) {
    checks_detail::add_decimal_constants(out, values, dtype);
  } else if (dtype.is_boolean()) {
    checks_detail::add_unique(out, Scalar::boolean(false, n));
    checks_detail::add_unique(out, Scalar::boolean(true, n));
  } else {
    for (const Scalar& s : values) checks_detail::add_unique(out, s);
    if (dtype.is_utf8()) {
      if (std::optional<Scalar> empty = retyped(Scalar::from_str(""))) checks_detail::add_unique(out, *empty);
      // The largest code point sorts after every other string.
      if (std::optional<Scalar> past = retyped(Scalar::from_str("\xf4\x8f\xbf\xbf"))) checks_detail::add_unique(out, *past);
    }
  }
  return out;
}

// ---- the checks --------------------------------------------------------------------------

inline constexpr Operator kComparisons[] = {Operator::Eq, Operator::NotEq, Operator::Lt,
                                            Operator::Lte, Operator::Gt, Operator::Gte};

inline const char* comparison_symbol(Operator op) {
  switch (op) {
    case Operator::Eq: return "=";
    case Operator::NotEq: return "!=";
    case Operator::Lt: return "<";
    case Operator::Lte: return "<=";
    case Operator::Gt: return ">";
    case Operator::Gte: return ">=";
    default: return "?";
  }
}

// Executing the array itself: its rows are the canonical form's.
inline Difference check_decode(const Fresh& fresh, const ArrayRef& want, ExecutionCtx& ctx) {
  return labelled("decode", answer_difference(fresh(), want, ctx));
}

// Every row (or, past `limit` rows, the edges of the blocks and a random choice).
inline Difference check_scalar_at(const Fresh& fresh, const ArrayRef& want, ExecutionCtx& ctx, uint64_t limit = 4096) {
  const ArrayRef array = fresh();
  const uint64_t len = want.len();
  std::vector<uint64_t> rows;
  if (len <= limit) {
    for (uint64_t i = 0; i < len; ++i) rows.push_back(i);
  } else {
    for (uint64_t block = 0; block < len && rows.size() < limit; block += 1024) {
      for (uint64_t i : {block, block + 1, block + 1023}) {
        if (i < len) rows.push_back(i);
      }
    }
    rows.push_back(len - 1);
    std::mt19937_64 rng(len);
    for (uint64_t i = 0; i < limit / 4; ++i) rows.push_back(rng() % len);
  }
  for (uint64_t i : rows) {
    TarnelResult<Scalar> got = array.scalar_at(i, ctx);
    if (!got.ok()) return "scalar_at(" + std::to_string(i) + "): " + got.error().to_string();
    if (*got != *want.scalar_at(i, ctx)) {
      return "scalar_at(" + std::to_string(i) + "): " + got->to_string() + ", wanted " + want.scalar_at(i, ctx)->to_string();
    }
  }
  if (array.scalar_at(len, ctx).ok()) return "scalar_at(len) is not an error";
  return std::nullopt;
}

inline Difference check_slice(const Fresh& fresh, const ArrayRef& want, ExecutionCtx& ctx) {
  for (const RowRange& r : ranges_over(want.len())) {
    if (Difference d = answer_difference(fresh().slice(r.start, r.stop), want.slice(r.start, r.stop), ctx)) {
      return "slice " + std::to_string(r.start) + ".." + std::to_string(r.stop) + ": " + *d;
    }
  }
  return std::nullopt;
}

inline Difference check_filter(const Fresh& fresh, const ArrayRef& want, ExecutionCtx& ctx) {
  for (const auto& [name, mask] : masks_over(want.len())) {
    if (Difference d = answer_difference(fresh().filter(mask), want.filter(mask), ctx)) return "filter " + name + ": " + *d;
  }
  return std::nullopt;
}

inline Difference check_take(const Fresh& fresh, const ArrayRef& want, ExecutionCtx& ctx) {
  for (const auto& [name, indices] : indices_over(want.len())) {
    const TarnelResult<ArrayRef> expected = want.take(indices);
    // Some canonical kernels test every stored index, null ones too; an
    // error is then as sound as null rows, and only a wrong answer differs.
    if (name == "null past the end" && !answer_of(expected, ctx).rows) continue;
    if (Difference d = answer_difference(fresh().take(indices), expected, ctx)) return "take " + name + ": " + *d;
  }
  // An index past the end is an error, whichever kernel meets it.
  const ArrayRef past = index_array<uint64_t>({0, want.len()});
  const Answer taken = answer_of(fresh().take(past), ctx);
  if (taken.error) return std::nullopt;
  // A canonical form may hold lazy children (an extension's storage): its rows must not read.
  for (uint64_t i = 0; i < taken.rows.len(); ++i) {
    if (!taken.rows.scalar_at(i, ctx).ok()) return std::nullopt;
  }
  return std::string("take past the end is not an error");
}

// All six comparisons with each constant and with the null.
inline Difference check_compare(const Fresh& fresh, const ArrayRef& want, const std::vector<Scalar>& constants,
                                ExecutionCtx& ctx) {
  std::vector<Scalar> all = constants;
  all.push_back(Scalar::null(want.dtype().as_nullable()));
  for (const Scalar& constant : all) {
    for (const Operator op : kComparisons) {
      const ArrayRef rhs = ConstantArray::make(constant, want.len());
      TarnelResult<ArrayRef> expected = binary_array(want, rhs, op);
      if (!expected.ok()) continue;  // a type without comparisons
      if (Difference d = answer_difference(binary_array(fresh(), rhs, op), expected, ctx)) {
        return std::string("x ") + comparison_symbol(op) + " " + constant.to_string() + ": " + *d;
      }
    }
  }
  return std::nullopt;
}

// Pairs of constants as bounds (in and out of order, equal, both around the
// rows), with each strictness of each bound.
inline Difference check_between(const Fresh& fresh, const ArrayRef& want, const std::vector<Scalar>& constants,
                                ExecutionCtx& ctx) {
  if (constants.empty()) return std::nullopt;
  std::vector<std::pair<Scalar, Scalar>> bounds;
  const size_t n = constants.size();
  for (size_t i = 0; i < n; i += std::max<size_t>(1, n / 5)) {
    bounds.emplace_back(constants[i], constants[(i + n / 2) % n]);
    bounds.emplace_back(constants[(i + n / 2) % n], constants[i]);
  }
  bounds.emplace_back(constants[0], constants[0]);
  bounds.emplace_back(constants[n - 1], Scalar::null(constants[n - 1].dtype().as_nullable()));
  for (const auto& [lower, upper] : bounds) {
    for (const Strictness l : {Strictness::Strict, Strictness::NonStrict}) {
      for (const Strictness u : {Strictness::Strict, Strictness::NonStrict}) {
        const BetweenOptions options{l, u};
        const ArrayRef lo = ConstantArray::make(lower, want.len());
        const ArrayRef hi = ConstantArray::make(upper, want.len());
        TarnelResult<ArrayRef> expected = between_array(want, lo, hi, options);
        if (!expected.ok()) continue;
        if (Difference d = answer_difference(between_array(fresh(), lo, hi, options), expected, ctx)) {
          return lower.to_string() + " " + std::string(strictness_symbol(l)) + " x " + std::string(strictness_symbol(u)) +
                 " " + upper.to_string() + ": " + *d;
        }
      }
    }
  }
  return std::nullopt;
}

// Sum, null count, NaN count, is-constant and min/max (with and without NaN).
inline Difference check_aggregates(const Fresh& fresh, const ArrayRef& want, ExecutionCtx& ctx) {
  auto same = [&](const char* name, const auto& got, const auto& expected) -> Difference {
    if (got.ok() != expected.ok()) {
      return std::string(name) + (got.ok() ? ": an answer where the canonical form gives an error"
                                           : ": error \"" + got.error().to_string() + "\"");
    }
    if (got.ok() && !(*got == *expected)) return std::string(name) + " differs";
    return std::nullopt;
  };
  const TarnelResult<Scalar> sum_got = sum(fresh(), ctx), sum_want = sum(want, ctx);
  if (sum_got.ok() && sum_want.ok() && *sum_got != *sum_want) {
    return "sum: " + sum_got->to_string() + ", wanted " + sum_want->to_string();
  }
  if (Difference d = same("sum", sum_got, sum_want)) return d;
  if (Difference d = same("null count", null_count(fresh(), ctx), null_count(want, ctx))) return d;
  if (want.dtype().is_float()) {
    if (Difference d = same("NaN count", nan_count(fresh(), ctx), nan_count(want, ctx))) return d;
  }
  if (Difference d = same("is constant", is_constant(fresh(), ctx), is_constant(want, ctx))) return d;
  for (const bool skip_nans : {true, false}) {
    const auto got = min_max(fresh(), ctx, skip_nans);
    const auto expected = min_max(want, ctx, skip_nans);
    if (got.ok() != expected.ok()) return std::string("min/max: one side is an error");
    if (!got.ok()) continue;
    if (got->has_value() != expected->has_value()) return std::string("min/max: one side has none");
    if (!got->has_value()) continue;
    if ((*got)->min != (*expected)->min || (*got)->max != (*expected)->max) {
      return "min/max" + std::string(skip_nans ? "" : " with NaN") + ": " + (*got)->min.to_string() + ".." +
             (*got)->max.to_string() + ", wanted " + (*expected)->min.to_string() + ".." +
             (*expected)->max.to_string();
    }
  }
  return std::nullopt;
}

// The types to cast an array of `dtype` to: the other nullability, and for
// numbers every other primitive type (wider, narrower, of the other sign or
// kind), each in both nullabilities where it matters.
inline std::vector<DType> cast_targets(const DType& dtype) {
  const Nullability n = dtype.nullability();
  const Nullability other = n == Nullability::Nullable ? Nullability::NonNullable : Nullability::Nullable;
  std::vector<DType> out{dtype.with_nullability(other)};
  if (dtype.is_primitive()) {
    for (const PType p : {PType::U8, PType::U16, PType::U32, PType::U64, PType::I8, PType::I16, PType::I32, PType::I64,
                          PType::F32, PType::F64}) {
      if (p == dtype.as_ptype()) continue;
      out.push_back(DType::primitive(p, n));
    }
    out.push_back(DType::primitive(dtype.as_ptype() == PType::I64 ? PType::U64 : PType::I64, other));
  }
  return out;
}

inline Difference check_casts(const Fresh& fresh, const ArrayRef& want, ExecutionCtx& ctx, size_t most = SIZE_MAX) {
  const std::vector<DType> targets = cast_targets(want.dtype());
  const size_t step = std::max<size_t>(1, targets.size() / std::min(most, targets.size()));
  for (size_t t = 0; t < targets.size(); t += step) {
    const DType& target = targets[t];
    if (Difference d = answer_difference(fresh().cast(target), want.cast(target), ctx)) {
      return "cast to " + target.to_string() + ": " + *d;
    }
  }
  return std::nullopt;
}

// The array as the elements of lists of three (the last shorter, one list
// empty), asked whether each list holds a few of the constants.
inline Difference check_list_contains(const Fresh& fresh, const ArrayRef& want, const std::vector<Scalar>& constants,
                                      ExecutionCtx& ctx) {
  const uint64_t len = want.len();
  std::vector<uint32_t> offsets{0, 0};
  for (uint64_t end = 3; end < len; end += 3) offsets.push_back(static_cast<uint32_t>(end));
  if (len > 0) offsets.push_back(static_cast<uint32_t>(len));
  const ArrayRef offset_array = test::prim(offsets);
  auto lists_of = [&](ArrayRef elements) -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(ListArray lists, ListArray::try_new(std::move(elements), offset_array, Validity::non_nullable(), ctx));
    return lists.array();
  };
  const TarnelResult<ArrayRef> want_lists = lists_of(want);
  if (!want_lists.ok()) return std::nullopt;  // elements a list may not hold
  const TarnelResult<ArrayRef> got_lists = lists_of(fresh());
  if (!got_lists.ok()) return "lists over the array: " + got_lists.error().to_string();
  const size_t step = std::max<size_t>(1, constants.size() / 4);
  for (size_t i = 0; i < constants.size(); i += step) {
    const ArrayRef needle = ConstantArray::make(constants[i], offsets.size() - 1);
    TarnelResult<ArrayRef> expected = ScalarFnArray::try_new(make_scalar_fn<ListContainsFn>(), {*want_lists, needle});
    if (!expected.ok()) continue;
    if (Difference d = answer_difference(ScalarFnArray::try_new(make_scalar_fn<ListContainsFn>(), {*got_lists, needle}),
                                         expected, ctx)) {
      return "list contains " + constants[i].to_string() + ": " + *d;
    }
  }
  return std::nullopt;
}

// Every check above; the first difference. A quick pass (for long arrays)
// compares with an eighth of the constants and casts to three types.
inline Difference check_every_kernel(const Fresh& fresh, const ArrayRef& want, const std::vector<Scalar>& extra,
                                     ExecutionCtx& ctx, bool quick = false) {
  std::vector<Scalar> constants = constants_for(want, extra, ctx);
  if (quick && constants.size() > 8) {
    std::vector<Scalar> fewer;
    for (size_t i = 0; i < constants.size(); i += constants.size() / 6) fewer.push_back(constants[i]);
    fewer.push_back(constants.back());
    constants = std::move(fewer);
  }
  for (const auto& check : std::initializer_list<std::function<Difference()>>{
           [&] { return check_decode(fresh, want, ctx); },
           [&] { return check_scalar_at(fresh, want, ctx, quick ? 256 : 4096); },
           [&] { return check_slice(fresh, want, ctx); },
           [&] { return check_filter(fresh, want, ctx); },
           [&] { return check_take(fresh, want, ctx); },
           [&] { return check_compare(fresh, want, constants, ctx); },
           [&] { return check_between(fresh, want, constants, ctx); },
           [&] { return check_casts(fresh, want, ctx, quick ? 3 : SIZE_MAX); },
           [&] { return check_list_contains(fresh, want, constants, ctx); },
           [&] { return check_aggregates(fresh, want, ctx); },
       }) {
    if (Difference d = check()) return d;
  }
  return std::nullopt;
}

}  // namespace tarnel::conformance
