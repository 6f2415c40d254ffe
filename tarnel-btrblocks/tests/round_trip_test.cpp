/*
 * Builds columns by crossing a few value types with a few data patterns, compresses them with the
 * default and the compact scheme lists, and checks that decoding gives back the same rows. Further
 * tests cover floats of few decimals, timestamps in two units, and which encoding a pattern should
 * lead to. The last test compresses the same chunks on one and on eight threads and compares the
 * serialized bytes. Inputs come from fixed seeds, so a failing case can be repeated within one
 * build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/datetime-parts/datetime_parts.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/runend/runend.hpp"
#include "tarnel/sequence/sequence.hpp"

namespace tarnel::btrblocks {
namespace {

// A new pattern must also be added to `kPatterns`, which the loops walk. The struct in the
// determinism test counts on there being seven.
enum class Pattern { Constant, Sequential, LowCardinality, Runs, Sparse, MostlyNull, Random };
constexpr Pattern kPatterns[] = {Pattern::Constant, Pattern::Sequential, Pattern::LowCardinality, Pattern::Runs,
                                 Pattern::Sparse,   Pattern::MostlyNull, Pattern::Random};
// Every built column has this length, which lets several of them become fields of one struct.
constexpr uint64_t kRows = 5000;

// The integer of row i under `pattern`, and whether the row is valid.
std::pair<int64_t, bool> row(Pattern pattern, uint64_t i, std::mt19937_64& rng) {
  // Some examples: Sequential runs from 100 to 15097; Runs holds 100 runs of 50 rows cycling
  // through 0..8, so row 450 is 0 again; Sparse leaves 7 in about 49 rows of 50. Braced
  // initializers are evaluated left to right, so MostlyNull draws the value before the validity,
  // and swapping the draws would change the data.
  switch (pattern) {
    case Pattern::Constant: return {42, true};
    case Pattern::Sequential: return {static_cast<int64_t>(i) * 3 + 100, true};
    case Pattern::LowCardinality: return {static_cast<int64_t>(rng() % 6) * 1000, true};
    case Pattern::Runs: return {static_cast<int64_t>((i / 50) % 9), true};
    case Pattern::Sparse: return {rng() % 50 == 0 ? static_cast<int64_t>(rng() % 1000) : 7, true};
    case Pattern::MostlyNull: return {static_cast<int64_t>(rng() % 100), rng() % 20 == 0};
    // The shift clears the top bit, so the cast gives a non-negative number.
    case Pattern::Random: return {static_cast<int64_t>(rng() >> 1), true};
  }
  return {0, true};
}

// Without nulls the column becomes non-nullable, which is part of the dtype that the round trip
// later compares.
Validity validity_of(const std::vector<bool>& valid, bool any_null) {
  if (!any_null) return Validity::non_nullable();
  std::unique_ptr<bool[]> flags(new bool[valid.size()]);
  for (size_t i = 0; i < valid.size(); ++i) flags[i] = valid[i];
  return Validity::from_array(
      BoolArray::from_bools(std::span<const bool>(flags.get(), valid.size()), Validity::non_nullable()).into_array());
}

enum class Type { I32, U64, F64, Utf8, Bool };
constexpr Type kTypes[] = {Type::I32, Type::U64, Type::F64, Type::Utf8, Type::Bool};

// The generator restarts from the same seed on each call, so a type and pattern always give the
// same column, and all types of one pattern derive from the same integers.
ArrayRef build(Type type, Pattern pattern) {
  std::mt19937_64 rng(7);
  std::vector<int64_t> ints(kRows);
  std::vector<bool> valid(kRows);
  bool any_null = false;
  for (uint64_t i = 0; i < kRows; ++i) {
    auto [v, ok] = row(pattern, i, rng);
    ints[i] = v;
    valid[i] = ok;
    any_null = any_null || !ok;
  }
  const Validity validity = validity_of(valid, any_null);
  switch (type) {
    case Type::I32: {
      // Narrowing keeps the low 32 bits, so the Random pattern also yields negative values here,
      // unlike in the U64 column.
      std::vector<int32_t> v(ints.begin(), ints.end());
      return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(v), validity).into_array();
    }
    case Type::U64: {
      std::vector<uint64_t> v(ints.begin(), ints.end());
      return PrimitiveArray::from_values<uint64_t>(std::span<const uint64_t>(v), validity).into_array();
    }
    case Type::F64: {
      std::vector<double> v;
      // Eighths are exact in binary, so these doubles carry no rounding error; the largest
      // possible is 99999 / 8 = 12499.875.
      for (int64_t x : ints) v.push_back(static_cast<double>(x % 100000) / 8.0);
      return PrimitiveArray::from_values<double>(std::span<const double>(v), validity).into_array();
    }
    case Type::Utf8: {
      std::vector<std::string> texts;
      for (int64_t x : ints) texts.push_back("value-" + std::to_string(x % 100000));
      // The views point into `texts`, so all strings must be in place first: a later push_back
      // could reallocate and leave the views dangling.
      std::vector<std::optional<std::string_view>> rows;
      for (uint64_t i = 0; i < kRows; ++i) rows.emplace_back(valid[i] ? std::optional<std::string_view>(texts[i]) : std::nullopt);
      return VarBinViewArray::from_values(rows, DType::utf8(any_null ? Nullability::Nullable : Nullability::NonNullable))
          .into_array();
    }
    case Type::Bool: {
      std::unique_ptr<bool[]> flags(new bool[kRows]);
      // Parity decides the flag, so Constant (42) and LowCardinality (multiples of 1000) become
      // all true, while Sequential alternates.
      for (uint64_t i = 0; i < kRows; ++i) flags[i] = ints[i] % 2 == 0;
      return BoolArray::from_bools(std::span<const bool>(flags.get(), kRows), validity).into_array();
    }
  }
  return {};
}

// The compressed side is decoded once and then read row by row against the untouched input. A
// failed ASSERT leaves only this helper, so the calling loop goes on to its next case.
void expect_same_rows(const ArrayRef& expected, const ArrayRef& actual, ExecutionCtx& exec) {
  ASSERT_EQ(expected.len(), actual.len());
  ASSERT_EQ(expected.dtype(), actual.dtype());
  auto canonical = execute_until_canonical(actual, exec);
  ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
  for (uint64_t i = 0; i < expected.len(); ++i) {
    auto a = expected.scalar_at(i, exec);
    auto b = canonical->scalar_at(i, exec);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(*a, *b) << "row " << i;
  }
}

TEST(RoundTrip, EveryTypePatternAndSchemeList) {
  ExecutionCtx exec(builtin_session());
  const std::shared_ptr<const CascadingCompressor> compressors[] = {
      default_scheme_list().build(), with_compact_schemes(default_scheme_list()).build()};
  for (Type type : kTypes) {
    for (Pattern pattern : kPatterns) {
      const ArrayRef input = build(type, pattern);
      for (const auto& compressor : compressors) {
        // The trace prints enum positions from 0: "type 2 pattern 3" is F64 with Runs.
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << " pattern " << static_cast<int>(pattern));
        auto compressed = compressor->compress(input, exec);
        ASSERT_TRUE(compressed.ok()) << compressed.error().to_string();
        // Compression may leave the size as it was but must not make a column larger.
        EXPECT_LE(compressed->nbytes(), input.nbytes());
        expect_same_rows(input, *compressed, exec);
      }
    }
  }
}

// Float columns of few decimals, as a real table of fractions has them:
// few values next to the rows, yet samples mostly distinct. Both scheme lists
// compress them, with and without NaN, -0 and infinities, at lengths from just
// past a sample up to several thousand rows beyond the real table's.
template <class T>
ArrayRef few_decimals(uint64_t n, double scale, bool specials, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<T> v(n);
  // Rounds down to a multiple of 1 / scale: a draw of 0.12345 at scale 1000 becomes 123 / 1000 =
  // 0.123.
  for (T& x : v) x = static_cast<T>(std::floor(unit(rng) * scale) / scale);
  if (specials) {
    const T special[] = {std::numeric_limits<T>::quiet_NaN(), static_cast<T>(-0.0), std::numeric_limits<T>::infinity(),
                         -std::numeric_limits<T>::infinity()};
    // Every 101st row is replaced, in turn: row 0 is NaN, 101 is -0, 202 is infinity, 303 is minus
    // infinity, 404 is NaN again. A column of 4097 rows gets 41 of them.
    for (uint64_t i = 0; i < n; i += 101) v[i] = special[(i / 101) % 4];
  }
  return PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::non_nullable()).into_array();
}

TEST(RoundTrip, FloatsOfFewDecimalsOnBothSchemeLists) {
  ExecutionCtx exec(builtin_session());
  const std::shared_ptr<const CascadingCompressor> compressors[] = {
      default_scheme_list().build(), with_compact_schemes(default_scheme_list()).build()};
  const struct {
    uint64_t rows;
    double scale;  // values are multiples of 1 / scale in [0, 1)
  } shapes[] = {{4097, 1000}, {12360, 10000}, {20000, 10000}};
  for (const auto& shape : shapes) {
    for (const bool specials : {false, true}) {
      for (uint64_t seed = 0; seed < 2; ++seed) {
        // Both inputs draw the same numbers from the same seed, so the float column is the double
        // column rounded to float. The list's temporaries live until the loop ends, which keeps
        // `input` valid.
        for (const ArrayRef& input : {few_decimals<double>(shape.rows, shape.scale, specials, seed),
                                      few_decimals<float>(shape.rows, shape.scale, specials, seed)}) {
          for (const auto& compressor : compressors) {
            SCOPED_TRACE(testing::Message() << input.dtype().to_string() << ", " << shape.rows << " rows of 1/"
                                            << shape.scale << (specials ? ", specials" : "") << ", seed " << seed);
            auto compressed = compressor->compress(input, exec);
            ASSERT_TRUE(compressed.ok()) << compressed.error().to_string();
            expect_same_rows(input, *compressed, exec);
          }
        }
      }
    }
  }
}

bool tree_holds(const ArrayRef& array, const Id& encoding) {
  if (array.encoding_id() == encoding) return true;
  for (const ArrayRef& slot : array.slots()) {
    // A slot can be empty, so it is tested before the search goes into it.
    if (slot && tree_holds(slot, encoding)) return true;
  }
  return false;
}

// The encoding each pattern calls for appears in its tree (runs may sit
// under a dictionary's codes).
TEST(RoundTrip, IntegerPatternsChooseTheirEncodings) {
  ExecutionCtx exec(builtin_session());
  struct Case {
    Pattern pattern;
    Id encoding;
  };
  // Only patterns with a clear winner are listed. Sparse, MostlyNull and Random are left to the
  // round-trip test, which asks for equal rows and not for a particular encoding.
  const std::vector<Case> cases = {
      {Pattern::Constant, ConstantArray::id()},
      {Pattern::Sequential, sequence::SequenceArray::id()},
      {Pattern::LowCardinality, DictArray::id()},
      {Pattern::Runs, runend::RunEndArray::id()},
  };
  for (const Case& c : cases) {
    auto compressed = default_compressor()->compress(build(Type::I32, c.pattern), exec);
    ASSERT_TRUE(compressed.ok());
    EXPECT_TRUE(tree_holds(*compressed, c.encoding)) << static_cast<int>(c.pattern);
  }
}

// Whole-second timestamps are split into date-time parts (their sub-seconds
// are constant), except those counted in days, which the parts cannot hold:
// those compress as their integers instead of failing the write.
TEST(RoundTrip, TimestampsSplitIntoPartsUnlessCountedInDays) {
  ExecutionCtx exec(builtin_session());
  for (TimeUnit unit : {TimeUnit::Microseconds, TimeUnit::Days}) {
    SCOPED_TRACE(static_cast<int>(unit));
    // Days keep the factor 1: the same large counts are then simply read as days, as only the unit
    // has to differ.
    const int64_t per_second = unit == TimeUnit::Microseconds ? 1'000'000 : 1;
    std::vector<int64_t> counts;
    for (uint64_t i = 0; i < kRows; ++i) {
      // The offsets jump about within 30 days of seconds (2,592,000): row 327 is at 2,589,513 and
      // row 328 wraps round to 5,432. The timestamps are therefore not sorted and form no plain
      // sequence.
      counts.push_back((1'700'000'000 + static_cast<int64_t>((i * 7919) % 2'592'000)) * per_second);
    }
    const ArrayRef storage =
        PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(counts), Validity::non_nullable()).into_array();
    const ArrayRef input =
        ExtensionArray::make(Timestamp::dtype(unit, nullptr, Nullability::NonNullable).as_extension(), storage);
    auto compressed = default_compressor()->compress(input, exec);
    ASSERT_TRUE(compressed.ok()) << compressed.error().to_string();
    // Checked in both directions: the parts must appear for microseconds and must be absent for
    // days.
    EXPECT_EQ(tree_holds(*compressed, datetime_parts::DateTimePartsArray::id()), unit != TimeUnit::Days);
    auto canonical = execute_until_canonical(*compressed, exec);
    ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
    // The canonical form is still an extension array, so its storage is unwrapped and compared
    // with the integers the input was built from.
    const std::optional<ExtensionArray> decoded = ExtensionArray::from_array(*canonical);
    ASSERT_TRUE(decoded.has_value());
    expect_same_rows(storage, decoded->storage(), exec);
  }
}

std::vector<uint8_t> bytes_of(const ArrayRef& array, const TarnelSession& session) {
  auto parts = array.serialize(ArrayContext(), session, {});
  EXPECT_TRUE(parts.ok());
  std::vector<uint8_t> out;
  // The buffers are joined into one run of bytes, so the comparison covers their content and order
  // but not where one buffer ends.
  for (const ByteBuffer& part : *parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(Determinism, SameBytesOnOneAndManyThreads) {
  const TarnelSession session = builtin_session();
  std::vector<ArrayRef> chunks;
  for (Type type : kTypes) {
    for (Pattern pattern : kPatterns) chunks.push_back(build(type, pattern));
  }
  // `I32` is the first type in `kTypes`, so the first seven chunks are its seven patterns. They
  // become the fields of the struct, which is chunk 36.
  const std::vector<ArrayRef> fields(chunks.begin(), chunks.begin() + 7);
  std::vector<FieldName> names;
  for (size_t i = 0; i < fields.size(); ++i) names.emplace_back("f" + std::to_string(i));
  // The unchecked constructor leaves it to the caller that there is one name per field and that
  // each field has `kRows` rows; both hold here.
  chunks.push_back(*StructArray::new_unchecked(FieldNames(names), fields, kRows, Validity::non_nullable()));

  auto compress_all = [&](size_t threads) {
    // The result vector gets its full size before any thread starts, and each worker writes only
    // its own elements, so no lock is needed.
    std::vector<std::vector<uint8_t>> out(chunks.size());
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
      // `t` is captured by value because the loop changes it while workers are already running.
      // Everything else is captured by reference and outlives them thanks to the joins below.
      workers.emplace_back([&, t] {
        ExecutionCtx exec(session);
        // Workers stride through the chunks: with 8 threads, worker 3 takes 3, 11, 19, 27 and 35.
        // Each has its own execution context, and only the session is shared.
        for (size_t i = t; i < chunks.size(); i += threads) {
          auto compressed = default_compressor()->compress(chunks[i], exec);
          // A chunk that fails to compress leaves its entry empty, which the emptiness check after
          // the runs reports.
          if (compressed.ok()) out[i] = bytes_of(*compressed, session);
        }
      });
    }
    for (auto& w : workers) w.join();
    return out;
  };
  const auto once = compress_all(1);
  // A second single-threaded run tells output that differs from run to run apart from output that
  // depends on the number of threads.
  const auto again = compress_all(1);
  const auto parallel = compress_all(8);
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_FALSE(once[i].empty()) << i;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both byte vectors; the chunk
    // index is enough to find the type and pattern.
    EXPECT_TRUE(once[i] == again[i]) << i;
    EXPECT_TRUE(once[i] == parallel[i]) << i;
  }
}

}  // namespace
}  // namespace tarnel::btrblocks
