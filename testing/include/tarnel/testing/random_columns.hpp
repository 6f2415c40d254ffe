#pragma once
// A seeded generator of columns in the value shapes the encoding families are
// chosen for: sequences, runs (of one row up to the whole column), few
// distinct values, narrow ranges (down to one value and up to ones whose
// offsets wrap past the type's end) with outliers at the first and last row
// and in every 1,024-row block, the type's extremes, one value with
// exceptions, decimal-looking and real floats, the special floats, words,
// URLs and random strings, and booleans; each with no nulls, some, most or
// all rows null. The same seed, recipe and length give the same column.
//
// The random-array test compresses these columns and checks every kernel
// against them; the random-table test writes them as Parquet through DuckDB.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/testing/columns.hpp"

namespace tarnel::test {

// Whether this build runs under AddressSanitizer, where the random tests
// run fewer cases by default.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

enum class Shape : uint8_t {
  Sequence,        // start + i * step
  Runs,            // runs of one row to a few hundred, or one run over everything
  FewValues,       // a handful of values drawn anywhere in the type
  NarrowRange,     // base + offsets of a few bits; the base anywhere, so offsets may wrap
  NarrowOutliers,  // a narrow range with full-width outliers at both ends and in every block
  Extremes,        // the type's minimum, maximum, zero and their neighbours
  OneValue,        // one value with rare exceptions
  Random,          // anything in the type
  Decimals,        // floats with two decimal digits
  RealFloats,      // floats with every mantissa bit used
  SpecialFloats,   // decimals mixed with NaN, the infinities, both zeros, subnormals and the extremes
  Words,           // words of a small vocabulary, some empty
  Urls,            // URLs with shared prefixes
  Midnights,       // timestamps at midnight whose days fit 16 bits unsigned, or 8 bits around the epoch
};

enum class Column : uint8_t { U8, U16, U32, U64, I8, I16, I32, I64, F32, F64, Utf8, Bool, Decimal, Timestamp, TimestampNs };

struct ColumnRecipe {
  Column column;
  Shape shape;
  double nulls;  // the share of null rows; negative: not nullable
};

inline const char* column_name(Column c) {
  static constexpr const char* names[] = {"u8",  "u16", "u32", "u64",  "i8",   "i16",     "i32",
                                          "i64", "f32", "f64", "utf8", "bool", "decimal", "timestamp", "timestamp_ns"};
  return names[static_cast<size_t>(c)];
}

inline const char* shape_name(Shape s) {
  static constexpr const char* names[] = {"sequence", "runs",   "few_values", "narrow",   "narrow_outliers",
                                          "extremes", "one_value", "random",  "decimals", "real_floats",
                                          "special_floats", "words", "urls", "midnights"};
  return names[static_cast<size_t>(s)];
}

// A name of letters, digits and underscores, e.g. "i32_narrow_outliers_null10".
inline std::string recipe_name(const ColumnRecipe& r) {
  std::string name = std::string(column_name(r.column)) + "_" + shape_name(r.shape);
  if (r.nulls >= 0) name += "_null" + std::to_string(static_cast<int>(r.nulls * 100));
  return name;
}

// The recipes of the random tests: every integer width in the shapes of the
// integer families, the floats in theirs, strings, booleans, decimals and
// timestamps, with the share of nulls varied across them.
inline std::vector<ColumnRecipe> column_recipes() {
  using enum Column;
  using enum Shape;
  return {
      {U8, NarrowOutliers, -1},   {U16, Runs, 0.1},           {U32, Sequence, -1},       {U64, NarrowRange, 0.0},
      {U64, Extremes, -1},        {I8, Extremes, 0.3},         {I16, FewValues, -1},      {I32, NarrowOutliers, 0.05},
      {I32, NarrowRange, -1},     {I32, OneValue, 0.5},        {I32, Runs, -1},           {I64, Sequence, 0.0},
      {I64, NarrowOutliers, -1},  {I64, Random, 0.2},          {I64, Extremes, -1},       {U32, OneValue, 0.95},
      {I16, Random, 1.0},         {F64, Decimals, 0.1},        {F64, RealFloats, -1},     {F64, SpecialFloats, 0.05},
      {F32, Decimals, -1},        {F32, SpecialFloats, -1},    {F64, Runs, 0.0},          {F64, FewValues, -1},
      {F64, OneValue, -1},        {Utf8, Words, 0.1},          {Utf8, Urls, -1},          {Utf8, FewValues, 0.3},
      {Utf8, Random, 1.0},        {Bool, Random, 0.2},         {Bool, OneValue, -1},      {Bool, Runs, -1},
      {Decimal, NarrowRange, 0.1}, {Decimal, Extremes, -1},   {Timestamp, Sequence, 0.1}, {Timestamp, NarrowOutliers, -1},
      {Timestamp, Midnights, 0.1}, {Timestamp, Midnights, -1},
  };
}

namespace random_detail {

inline std::vector<bool> validity_rows(const ColumnRecipe& r, uint64_t len, std::mt19937_64& rng) {
  std::vector<bool> valid(len, true);
  if (r.nulls <= 0) return valid;
  std::bernoulli_distribution null_row(r.nulls);
  for (uint64_t i = 0; i < len; ++i) valid[i] = r.nulls >= 1.0 ? false : !null_row(rng);
  return valid;
}

inline Validity validity_from(const ColumnRecipe& r, const std::vector<bool>& valid) {
  if (r.nulls < 0) return Validity::non_nullable();
  return validity_of(valid);
}

// Integers of T (computed on its unsigned twin, so that wrapping is defined).
template <class T>
std::vector<T> integers(Shape shape, uint64_t len, std::mt19937_64& rng) {
  using U = std::make_unsigned_t<T>;
  using L = std::numeric_limits<T>;
  auto any = [&] { return static_cast<T>(static_cast<U>(rng())); };
  std::vector<T> out(len);
  switch (shape) {
    case Shape::Sequence: {
      const U start = static_cast<U>(rng() % (uint64_t{1} << (8 * sizeof(T) - 1)));
      const U step = static_cast<U>(rng() % 7);
      for (uint64_t i = 0; i < len; ++i) out[i] = static_cast<T>(static_cast<U>(start + static_cast<U>(i) * step));
      break;
    }
    case Shape::Runs: {
      const bool one_run = rng() % 4 == 0;
      std::vector<T> palette{any(), any(), static_cast<T>(0), L::max(), L::min(), any()};
      T value = palette[rng() % palette.size()];
      uint64_t left = 0;
      for (uint64_t i = 0; i < len; ++i) {
        if (left == 0) {
          value = palette[rng() % palette.size()];
          left = one_run ? len : (rng() % 3 == 0 ? 1 : 1 + rng() % 300);
        }
        out[i] = value;
        --left;
      }
      break;
    }
    case Shape::FewValues: {
      std::vector<T> palette;
      for (uint64_t k = 2 + rng() % 30; k > 0; --k) palette.push_back(any());
      for (uint64_t i = 0; i < len; ++i) out[i] = palette[rng() % palette.size()];
      break;
    }
    case Shape::NarrowRange:
    case Shape::NarrowOutliers: {
      const unsigned width = static_cast<unsigned>(rng() % std::min<uint64_t>(8 * sizeof(T), 17));
      // A base near the top of the type makes base + offset wrap.
      const U base = rng() % 3 == 0 ? static_cast<U>(static_cast<U>(L::max()) - static_cast<U>(rng() % 64)) : static_cast<U>(rng());
      const uint64_t span = width == 0 ? 1 : (uint64_t{1} << width);
      for (uint64_t i = 0; i < len; ++i) out[i] = static_cast<T>(static_cast<U>(base + static_cast<U>(rng() % span)));
      if (shape == Shape::NarrowOutliers && len > 0) {
        out[0] = any();
        out[len - 1] = any();
        for (uint64_t block = 0; block < len; block += 1024) out[block + rng() % std::min<uint64_t>(1024, len - block)] = any();
        for (uint64_t i = 0; i < len / 100; ++i) out[rng() % len] = rng() % 2 ? L::max() : L::min();
      }
      break;
    }
    case Shape::Extremes: {
      const T choices[] = {L::min(), L::max(), static_cast<T>(0), static_cast<T>(L::min() + 1), static_cast<T>(L::max() - 1),
                           static_cast<T>(1), static_cast<T>(static_cast<U>(-1))};
      for (uint64_t i = 0; i < len; ++i) out[i] = rng() % 8 == 0 ? any() : choices[rng() % std::size(choices)];
      break;
    }
    case Shape::OneValue: {
      const T fill = any();
      for (uint64_t i = 0; i < len; ++i) out[i] = rng() % 50 == 0 ? any() : fill;
      break;
    }
    default:
      for (uint64_t i = 0; i < len; ++i) out[i] = any();
      break;
  }
  return out;
}

template <class T>
std::vector<T> floats(Shape shape, uint64_t len, std::mt19937_64& rng) {
  using L = std::numeric_limits<T>;
  auto decimal = [&] { return static_cast<T>(static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 100.0); };
  std::vector<T> out(len);
  switch (shape) {
    case Shape::RealFloats: {
      std::uniform_real_distribution<double> real(-1000.0, 1000.0);
      for (uint64_t i = 0; i < len; ++i) out[i] = static_cast<T>(real(rng));
      break;
    }
    case Shape::SpecialFloats: {
      const T specials[] = {L::quiet_NaN(), -L::quiet_NaN(), L::infinity(), -L::infinity(), T(-0.0), T(0.0),
                            L::denorm_min(), -L::denorm_min(), L::max(), L::lowest(), L::min(), L::epsilon()};
      for (uint64_t i = 0; i < len; ++i) out[i] = rng() % 20 == 0 ? specials[rng() % std::size(specials)] : decimal();
      break;
    }
    case Shape::Runs: {
      T value = decimal();
      uint64_t left = 0;
      for (uint64_t i = 0; i < len; ++i) {
        if (left == 0) {
          value = rng() % 5 == 0 ? T(-0.0) : decimal();
          left = rng() % 3 == 0 ? 1 : 1 + rng() % 300;
        }
        out[i] = value;
        --left;
      }
      break;
    }
    case Shape::FewValues: {
      std::vector<T> palette{L::quiet_NaN(), T(-0.0)};
      for (int k = 0; k < 6; ++k) palette.push_back(decimal());
      for (uint64_t i = 0; i < len; ++i) out[i] = palette[rng() % palette.size()];
      break;
    }
    case Shape::OneValue: {
      const T fill = decimal();
      for (uint64_t i = 0; i < len; ++i) out[i] = rng() % 50 == 0 ? decimal() : fill;
      break;
    }
    default:
      for (uint64_t i = 0; i < len; ++i) out[i] = decimal();
      break;
  }
  return out;
}

inline std::vector<std::optional<std::string>> string_rows(Shape shape, uint64_t len, const std::vector<bool>& valid,
                                                           std::mt19937_64& rng) {
  static const char* const words[] = {"", "a", "apple", "banana", "cherry", "dog", "elephant", "fig", "grape",
                                      "a longer phrase of words", "zebra", "tarnel", "parquet"};
  std::vector<std::string> palette;
  for (int k = 0; k < 5; ++k) palette.push_back(std::string(rng() % 20, static_cast<char>('a' + rng() % 26)));
  std::vector<std::optional<std::string>> out(len);
  for (uint64_t i = 0; i < len; ++i) {
    if (!valid[i]) continue;
    switch (shape) {
      case Shape::Words: {
        std::string text;
        for (uint64_t k = rng() % 4; k > 0; --k) text += std::string(words[rng() % std::size(words)]) + " ";
        out[i] = text;
        break;
      }
      case Shape::Urls:
        out[i] = "https://host" + std::to_string(rng() % 7) + ".example.com/path/" + std::to_string(rng() % 100000);
        break;
      case Shape::FewValues: out[i] = palette[rng() % palette.size()]; break;
      default: {
        std::string text(rng() % 40, ' ');
        for (char& c : text) c = static_cast<char>(' ' + rng() % 95);
        out[i] = text;
        break;
      }
    }
  }
  return out;
}

inline std::vector<bool> bool_rows(Shape shape, uint64_t len, std::mt19937_64& rng) {
  std::vector<bool> out(len);
  bool value = false;
  uint64_t left = 0;
  for (uint64_t i = 0; i < len; ++i) {
    switch (shape) {
      case Shape::OneValue: out[i] = rng() % 50 != 0; break;
      case Shape::Runs:
        if (left == 0) {
          value = !value;
          left = 1 + rng() % 500;
        }
        out[i] = value;
        --left;
        break;
      default: out[i] = rng() % 2 == 0; break;
    }
  }
  return out;
}

}  // namespace random_detail

// The column of `recipe` with `len` rows from `seed`, in canonical form.
inline ArrayRef random_column(const ColumnRecipe& recipe, uint64_t len, uint64_t seed) {
  using namespace random_detail;
  std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ULL + static_cast<uint64_t>(recipe.column) * 131 +
                      static_cast<uint64_t>(recipe.shape));
  const std::vector<bool> valid = validity_rows(recipe, len, rng);
  auto prim_of = [&]<class T>(std::vector<T> v) { return prim(v, validity_from(recipe, valid)); };
  switch (recipe.column) {
    case Column::U8: return prim_of(integers<uint8_t>(recipe.shape, len, rng));
    case Column::U16: return prim_of(integers<uint16_t>(recipe.shape, len, rng));
    case Column::U32: return prim_of(integers<uint32_t>(recipe.shape, len, rng));
    case Column::U64: return prim_of(integers<uint64_t>(recipe.shape, len, rng));
    case Column::I8: return prim_of(integers<int8_t>(recipe.shape, len, rng));
    case Column::I16: return prim_of(integers<int16_t>(recipe.shape, len, rng));
    case Column::I32: return prim_of(integers<int32_t>(recipe.shape, len, rng));
    case Column::I64: return prim_of(integers<int64_t>(recipe.shape, len, rng));
    case Column::F32: return prim_of(floats<float>(recipe.shape, len, rng));
    case Column::F64: return prim_of(floats<double>(recipe.shape, len, rng));
    case Column::Utf8: {
      const Nullability n = recipe.nulls < 0 ? Nullability::NonNullable : Nullability::Nullable;
      return strings(string_rows(recipe.shape, len, valid, rng), DType::utf8(n));
    }
    case Column::Bool: {
      const std::vector<bool> values = bool_rows(recipe.shape, len, rng);
      std::unique_ptr<bool[]> flags(new bool[len]);
      for (uint64_t i = 0; i < len; ++i) flags[i] = values[i];
      return BoolArray::from_bools(std::span<const bool>(flags.get(), len), validity_from(recipe, valid)).into_array();
    }
    case Column::Decimal: {
      // Unscaled values of DECIMAL(18, 2): within 18 digits.
      std::vector<int64_t> v = integers<int64_t>(recipe.shape, len, rng);
      constexpr int64_t kLimit = 999'999'999'999'999'999;
      for (int64_t& x : v) x = x % (kLimit + 1);
      return DecimalArray::new_i64(Buffer<int64_t>::copy_from(v), DecimalDType(18, 2), validity_from(recipe, valid));
    }
    case Column::Timestamp:
    case Column::TimestampNs: {
      std::vector<int64_t> v;
      if (recipe.shape == Shape::Midnights) {
        // Days from 1970 to 2149, or within a hundred days of the epoch.
        constexpr int64_t kDay = 86'400'000'000;
        const bool near_epoch = rng() % 2 == 0;
        const int64_t first = near_epoch ? -60 : static_cast<int64_t>(rng() % 60000);
        const uint64_t span = near_epoch ? 100 : 1 + rng() % 5000;
        v.resize(len);
        for (int64_t& x : v) x = (first + static_cast<int64_t>(rng() % span)) * kDay;
      } else {
        // Microseconds within the years DuckDB writes.
        v = integers<int64_t>(recipe.shape, len, rng);
        constexpr int64_t kRange = 4'000'000'000'000'000;
        for (int64_t& x : v) x = x % kRange;
      }
      // Nanoseconds of the same instants: within the type's years too.
      const bool nanos = recipe.column == Column::TimestampNs;
      if (nanos) {
        for (int64_t& x : v) x *= 1000;
      }
      const Validity validity = validity_from(recipe, valid);
      const DType dtype =
          Timestamp::dtype(nanos ? TimeUnit::Nanoseconds : TimeUnit::Microseconds, nullptr, validity.nullability());
      return ExtensionArray::make(dtype.as_extension(), prim(v, validity));
    }
  }
  return prim_of(std::vector<int32_t>(len));
}

}  // namespace tarnel::test
