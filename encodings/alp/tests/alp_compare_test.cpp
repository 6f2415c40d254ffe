// Comparisons and between with constants, answered on the encoded form (ALP's
// integers and patches, ALP-RD's left codes and right parts), against the
// comparison of every decoded value under the float order: constants at
// decoded values and both their neighbours, +-0, +-inf and NaN of either
// sign, on arrays whose integers reach the type's limits, with patches at
// both ends and in every block, nulls, and slices.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/float_order.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar/bool_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>

#include "alp_test_env.hpp"
#include "tarnel/alp/alp_compute.hpp"
#include "tarnel/alp/alp_math.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;

using Bools = std::vector<std::optional<bool>>;

// Executes the array to its canonical form first, so the same helper reads a kernel's direct
// answer and a lazy expression alike. Every step is dereferenced at once, so it expects success
// throughout.
Bools bools_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  const ArrayRef canonical = *execute_until_canonical(array, ctx);
  const BoolArray bools = *BoolArray::from_array(canonical);
  const Mask valid = *bools.validity().to_logical(canonical.len(), ctx);
  Bools out;
  for (uint64_t i = 0; i < canonical.len(); ++i) {
    // The two uniform masks are settled before values() is asked for, so the bitmap is read only
    // for a mixture of valid and null rows. A null row's own bit is never read, as it carries no
    // meaning.
    const bool is_valid = valid.all_true() || (!valid.all_false() && valid.values()->bit_buffer().value(i));
    out.push_back(is_valid ? std::optional<bool>(bools.bit_buffer().value(i)) : std::nullopt);
  }
  return out;
}

// Reads one row at a time through scalar_at, not through the comparison kernels, which makes the
// result usable as the reference they are checked against.
template <class T>
std::vector<std::optional<T>> decoded_values(const ArrayRef& alp) {
  ExecutionCtx ctx(session());
  std::vector<std::optional<T>> out;
  for (uint64_t i = 0; i < alp.len(); ++i) {
    const Scalar s = *alp.scalar_at(i, ctx);
    out.push_back(s.is_null() ? std::nullopt : std::optional<T>(s.as_primitive().pvalue()->template get<T>()));
  }
  return out;
}

// Compares the order keys of the values and not the floats, because the built-in operators answer
// false for NaN under every ordering. The keys' order is passed on as -1, 0 or 1, so one helper
// serves all operators.
template <class T>
bool holds(CompareOperator op, T a, T b) {
  const auto ka = total_order_key<T>(a);
  const auto kb = total_order_key<T>(b);
  return compare_holds(op, ka < kb ? -1 : (ka > kb ? 1 : 0));
}

// The specials, and each of (at most about 25 of) the values with both neighbours.
template <class T>
std::vector<T> constants_around(const std::vector<std::optional<T>>& values) {
  constexpr T inf = std::numeric_limits<T>::infinity();
  constexpr T nan = std::numeric_limits<T>::quiet_NaN();
  // check_betweens relies on there being exactly seven entries here, at the front: it tries all of
  // them as bounds and thins out only what follows. Changing the list means changing the 7 there.
  std::vector<T> out = {T(0), -T(0), inf, -inf, nan, -nan, T(0.3)};
  // Up to 24 values give a stride of 1, so all are used; 3,000 values give 121, which picks rows
  // 0, 121, 242 and so on, 25 in all.
  const size_t stride = values.size() / 25 + 1;
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i];
    // Nulls give no constant. NaN and infinite values are taken whatever the stride, so thinning
    // never drops a special row.
    if (!v || (i % stride != 0 && !std::isnan(*v) && !std::isinf(*v))) continue;
    out.push_back(*v);
    // The neighbours are the constants that most easily land on the wrong side when a float bound
    // is turned into an integer one. For an infinity one neighbour is itself and for NaN both are
    // NaN, which only repeats a constant.
    out.push_back(std::nextafter(*v, inf));
    out.push_back(std::nextafter(*v, -inf));
  }
  return out;
}

// The value is always present; `n` changes only the type, so a nullable constant here is not a
// null one.
template <class T>
ArrayRef constant(T value, Nullability n, uint64_t len) {
  return ConstantArray::make(Scalar::primitive(PValue(value), ptype_of<T>, n), len);
}

using CompareKernel = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef&, const ArrayRef&, CompareOperator,
                                                                 ExecutionCtx&);
using BetweenKernel = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef&, const ArrayRef&, const ArrayRef&,
                                                                 const BetweenOptions&, ExecutionCtx&);

// `kernel` answers (ALP's may decline a not-equal that splits into two runs,
// ALP-RD's any comparison `may_decline`) and so does the executor, both as
// the decoded values do. The count of answers the kernel gave.
template <class T>
size_t check_compares(const ArrayRef& alp, CompareKernel kernel = &alp_compare, bool may_decline = false) {
  size_t answered = 0;
  // The reference is decoded once and reused for every constant, operator and nullability below.
  const std::vector<std::optional<T>> values = decoded_values<T>(alp);
  ExecutionCtx ctx(session());
  for (const T c : constants_around(values)) {
    // Nullability must not change an answer, but it does change the result's type, which is
    // checked further down.
    for (const Nullability n : {Nullability::NonNullable, Nullability::Nullable}) {
      const ArrayRef rhs = constant<T>(c, n, alp.len());
      // The codes 0 to 5 are cast straight to the operator enum, so the loop depends on its
      // numbering and has to grow with it.
      for (uint8_t code = 0; code <= 5; ++code) {
        const auto op = static_cast<CompareOperator>(code);
        Bools expected;
        // A null row is expected to be null under every operator, equality and inequality
        // included; the array is the left operand, as in the kernel call.
        for (const auto& v : values) expected.push_back(v ? std::optional<bool>(holds<T>(op, *v, c)) : std::nullopt);
        SCOPED_TRACE(::testing::Message() << "c=" << c << " op=" << compare_symbol(op));
        // The kernel is called directly, as an answer through the executor alone would not show
        // whether the kernel gave it or declined.
        const TarnelResult<std::optional<ArrayRef>> direct = kernel(alp, rhs, op, ctx);
        EXPECT_TRUE(direct.ok()) << direct.error().to_string();
        if (direct.ok() && direct->has_value()) {
          // Counted so that callers who allow declining can still insist on some answers;
          // otherwise a kernel that declined everything would pass.
          ++answered;
          EXPECT_EQ(bools_of(**direct), expected);
          // The result is nullable as soon as either side's type is, even when no row is actually
          // null.
          EXPECT_EQ((*direct)->dtype().is_nullable(), alp.dtype().is_nullable() || n == Nullability::Nullable);
        } else if (!may_decline) {
          EXPECT_EQ(op, CompareOperator::NotEq) << "only a split not-equal may decline";
        }
        // The whole road, through the executor.
        EXPECT_EQ(bools_of(*binary_array(alp, rhs, to_operator(op))), expected);
      }
    }
  }
  return answered;
}

// The counterpart of check_compares for pairs of bounds, each under the four strictness
// combinations. By default the kernel must answer every pair; with `may_decline` an empty result
// is accepted and only counted out. Either way the executor's answer is compared too.
template <class T>
size_t check_betweens(const ArrayRef& alp, BetweenKernel kernel = &alp_between_patched, bool may_decline = false) {
  size_t answered = 0;
  const std::vector<std::optional<T>> values = decoded_values<T>(alp);
  ExecutionCtx ctx(session());
  const std::vector<T> constants = constants_around(values);
  // The specials (the first seven) and some 10 more of each bound.
  const size_t lower_step = std::max<size_t>(2, constants.size() / 10);
  const size_t upper_step = std::max<size_t>(3, constants.size() / 10);
  for (size_t i = 0; i < constants.size(); ++i) {
    if (i >= 7 && i % lower_step != 0) continue;
    for (size_t j = 0; j < constants.size(); ++j) {
      // The remainder is 1 here and 0 for the lower bound, so the two sides do not thin out to the
      // same constants.
      if (j >= 7 && j % upper_step != 1) continue;
      // Pairs with the lower bound above the upper are not skipped, so ranges that no row can
      // satisfy are checked as well.
      const T lo = constants[i];
      const T hi = constants[j];
      for (const auto ls : {Strictness::Strict, Strictness::NonStrict}) {
        for (const auto us : {Strictness::Strict, Strictness::NonStrict}) {
          Bools expected;
          for (const auto& v : values) {
            if (!v) {
              expected.push_back(std::nullopt);
              continue;
            }
            // Both sides use a less-than operator; the order of the operands carries the
            // direction, bound first for the lower side and value first for the upper.
            const bool lower_ok = holds<T>(ls == Strictness::Strict ? CompareOperator::Lt : CompareOperator::Lte, lo, *v);
            const bool upper_ok = holds<T>(us == Strictness::Strict ? CompareOperator::Lt : CompareOperator::Lte, *v, hi);
            expected.push_back(lower_ok && upper_ok);
          }
          SCOPED_TRACE(::testing::Message() << lo << " .. " << hi);
          const ArrayRef lower = constant<T>(lo, Nullability::NonNullable, alp.len());
          // Only the upper bound has a nullable type, so the result must be nullable even over an
          // array that is not.
          const ArrayRef upper = constant<T>(hi, Nullability::Nullable, alp.len());
          const TarnelResult<std::optional<ArrayRef>> direct = kernel(alp, lower, upper, BetweenOptions{ls, us}, ctx);
          // A failed result stops at the first operand, so has_value() is reached only when there
          // is something to ask.
          EXPECT_TRUE(direct.ok() && (may_decline || direct->has_value()));
          if (direct.ok() && direct->has_value()) {
            ++answered;
            EXPECT_EQ(bools_of(**direct), expected);
            EXPECT_TRUE((*direct)->dtype().is_nullable());
          }
          EXPECT_EQ(bools_of(*between_array(alp, lower, upper, BetweenOptions{ls, us})), expected);
        }
      }
    }
  }
  return answered;
}

// Small integers of both signs, where neighbours decode to distinct values, followed by extremes
// where they no longer do.
std::vector<int64_t> spread_i64() {
  std::vector<int64_t> out;
  for (int64_t i = -12; i <= 12; ++i) out.push_back(i);
  // At the type's limits a bound cannot move one further without overflowing. Near them, and at
  // 2^60, neighbouring integers round to the same double: 2^60 and 2^60 + 1 both convert to 2^60,
  // so a single constant has to match both rows.
  for (const int64_t edge : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1,
                             std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 1,
                             int64_t{1} << 60, (int64_t{1} << 60) + 1}) {
    out.push_back(edge);
  }
  return out;
}

TEST(AlpCompare, EqualsTheDecodedComparison) {
  // Tenths: the third decodes to 0.30000000000000004, which 0.3 lies below.
  check_compares<double>(ALPArray::make(prim<int64_t>(spread_i64()), Exponents{1, 0}, std::nullopt));
  // With both exponents zero the integers stand for themselves, so the rounding of large ones
  // comes from the conversion to double alone.
  check_compares<double>(ALPArray::make(prim<int64_t>(spread_i64()), Exponents{0, 0}, std::nullopt));
  // Hundredths: 125 decodes to 1.25 and -7 to about -0.07, with a null row between the valid ones.
  check_compares<double>(ALPArray::make(nullable<int64_t>({3, std::nullopt, -7, 125}), Exponents{2, 0}, std::nullopt));
  // Patched rows take their exact values' answers.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  check_compares<double>(encode(prim<double>({1.5, kNaN, -0.0, 2.25, std::numeric_limits<double>::infinity(), 0.3})));
  // Nulls and special values together: a null row must stay null while its neighbours take their
  // answers from the exact values, with 0.0 and -0.0 as separate rows.
  check_compares<double>(encode(nullable<double>({std::nullopt, -kNaN, 0.0, 7.5, -0.0})));
  // The same for float over 32-bit integers. 16777217 is 2^24 + 1, the first positive integer a
  // float cannot hold; it converts to 16777216.
  check_compares<float>(ALPArray::make(prim<int32_t>({std::numeric_limits<int32_t>::min(), -3, 0, 3, 16777217,
                                                      std::numeric_limits<int32_t>::max()}),
                                       Exponents{3, 1}, std::nullopt));
}

TEST(AlpCompare, BetweenEqualsTheDecodedComparison) {
  check_betweens<double>(ALPArray::make(prim<int64_t>({-5, 0, 3, 4, 125}), Exponents{1, 0}, std::nullopt));
  // The largest integer is a row here, so an upper bound beyond it has to be handled without
  // stepping past the type's limit.
  check_betweens<double>(ALPArray::make(nullable<int64_t>({std::nullopt, 1, 2, std::numeric_limits<int64_t>::max()}),
                                        Exponents{0, 0}, std::nullopt));
  check_betweens<float>(ALPArray::make(prim<int32_t>({-1, 0, 7, 16777217}), Exponents{2, 1}, std::nullopt));
}

// 3,000 rows (three blocks) with the specials, which never encode, at both
// ends and in every block; every third row null when `with_nulls`.
template <class T>
ArrayRef specials_everywhere(std::vector<T> values, bool with_nulls) {
  using L = std::numeric_limits<T>;
  // The order matters twice: entry k goes to row at[k] below, and the first entries are used again
  // for the extra row of each block.
  const T specials[] = {L::quiet_NaN(), -L::quiet_NaN(), L::infinity(), -L::infinity(), -T(0),
                        T(0),           L::denorm_min(), -L::denorm_min(), L::max(),     L::lowest(), L::min()};
  // Rows 1023 and 1024 lie on either side of the first block boundary, 2047 and 2048 of the
  // second, and the last two rows end the array. The list is as long as the specials, since one
  // index runs over both.
  const size_t at[] = {0, 1, 2, 511, 1023, 1024, 1500, 2047, 2048, 2998, 2999};
  for (size_t k = 0; k < std::size(at) && at[k] < values.size(); ++k) values[at[k]] = specials[k];
  // One more of each special in every block, so every block holds patches.
  for (size_t b = 0; b * 1024 + 700 < values.size(); ++b) values[b * 1024 + 700] = specials[b % std::size(specials)];
  if (!with_nulls) return prim<T>(values);
  std::vector<std::optional<T>> rows(values.begin(), values.end());
  // Nulls are set last and overwrite some specials, such as those at rows 0, 1023 and 1500. The
  // NaN lost at row 0 is still present at row 700, which is not a multiple of 3.
  for (size_t i = 0; i < rows.size(); i += 3) rows[i] = std::nullopt;
  return nullable<T>(rows);
}

template <class T>
std::vector<T> cents(size_t n) {
  std::vector<T> out;
  // The cast to a signed type comes before the subtraction; in size_t every remainder below 2500
  // would wrap round to a huge number.
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<T>(static_cast<int64_t>((i * 7919) % 5000) - 2500) / T(100));
  return out;
}

// Real numbers of both signs over a few binades: more left parts than the
// dictionary holds, so some rows are patched.
template <class T>
std::vector<T> reals(size_t n) {
  std::vector<T> out;
  for (size_t i = 0; i < n; ++i) {
    // The factor runs from 1 to about 1.86 for 3,000 rows and so stays below 2, which leaves the
    // exponent to i % 6 - 2 alone, from -2 to 3. Row 3 is about 1.027 * 2, negated on the next
    // line because 3 % 7 is 3.
    const T v = std::ldexp(T(1) + std::sqrt(static_cast<T>(i)) / T(64), static_cast<int>(i % 6) - 2);
    out.push_back(i % 7 == 3 ? -v : v);
  }
  return out;
}

template <class T>
ArrayRef rd_encode(const ArrayRef& input) {
  // Takes a primitive array of exactly T. The whole column serves as the sample, so the encoder is
  // chosen from the very values it then encodes.
  const PrimitiveArray prim = *PrimitiveArray::from_array(input);
  return *ALPRDEncoder::from_sample(prim.as_slice<T>()).encode(prim);
}

template <class T>
void check_patched_alp(bool with_nulls) {
  ExecutionCtx ctx(session());
  const ArrayRef alp = encode(specials_everywhere<T>(cents<T>(3000), with_nulls));
  // Both this array and the slice must really hold patches, or the checks below would cover only
  // the unpatched path.
  ASSERT_TRUE(ALPArray::patches(alp).has_value());
  // The range starts and ends inside a block, and row 700 holds a special, so the slice's first
  // row is one. The two dereferences open the result and then the optional answer.
  const ArrayRef sliced = **alp_slice(alp, 700, 2100, ctx);
  ASSERT_TRUE(ALPArray::patches(sliced).has_value());
  for (const ArrayRef& array : {alp, sliced}) {
    check_compares<T>(array);
    check_betweens<T>(array);
  }
}

TEST(AlpCompare, PatchedArraysAnswerFromTheEncodedIntegersAndTheExactPatches) {
  check_patched_alp<double>(false);
  check_patched_alp<double>(true);
  check_patched_alp<float>(false);
  check_patched_alp<float>(true);
}

// Whatever integer the encoder leaves at a patched row must not show: here
// the integers at the patched rows are the ones that answer the opposite.
TEST(AlpCompare, TheIntegerUnderAPatchNeverShows) {
  ExecutionCtx ctx(session());
  // Three rows, of which 0 and 2 are patched, with the exact values -5.0 and 9.0 lying over the
  // integers 7 and -7.
  const Patches patches = *Patches::try_new(3, 0, prim<uint64_t>({0, 2}), prim<double>({-5.0, 9.0}));
  const ArrayRef alp = ALPArray::make(prim<int64_t>({7, 2, -7}), Exponents{0, 0}, patches);
  // The exact rows are -5.0, 2 and 9.0, so x < 2.5 gives true, true, false. The integers 7, 2 and
  // -7 would give false, true, true.
  EXPECT_EQ(bools_of(**alp_compare(alp, constant<double>(2.5, Nullability::NonNullable, 3), CompareOperator::Lt, ctx)),
            (Bools{true, true, false}));
  // Row 0 tells the two apart: 7 would lie within 0.0 to 8.0, while its exact value -5.0 does not.
  EXPECT_EQ(bools_of(**alp_between_patched(alp, constant<double>(0.0, Nullability::NonNullable, 3),
                                           constant<double>(8.0, Nullability::NonNullable, 3),
                                           BetweenOptions{Strictness::NonStrict, Strictness::NonStrict}, ctx)),
            (Bools{false, true, false}));
}

template <class T>
void check_alp_rd(std::vector<T> values, bool with_nulls) {
  ExecutionCtx ctx(session());
  const ArrayRef rd = rd_encode<T>(specials_everywhere<T>(std::move(values), with_nulls));
  // These two checks guard the test itself: the input has to end up as ALP-RD and with patches for
  // the loop below to say anything about them.
  ASSERT_TRUE(rd.is<ALPRD>());
  ASSERT_TRUE(ALPRDArray::patches(rd).has_value());
  const ArrayRef sliced = **ALPRDArray::slice_kernel(rd, 700, 2100, ctx);
  for (const ArrayRef& array : {rd, sliced}) {
    // The specials lie outside every entry's range, so the kernel answers them.
    EXPECT_GT(check_compares<T>(array, &alp_rd_compare, true), 0u);
    // With declining allowed, each single comparison may go unanswered, so the count is what shows
    // that the kernel was exercised.
    EXPECT_GT(check_betweens<T>(array, &alp_rd_between, true), 0u);
  }
}

TEST(AlpRdCompare, EqualsTheDecodedComparison) {
  check_alp_rd<double>(reals<double>(3000), false);
  check_alp_rd<double>(reals<double>(3000), true);
  check_alp_rd<float>(reals<float>(3000), false);
  check_alp_rd<float>(reals<float>(3000), true);
  // Without patches.
  ExecutionCtx ctx(session());
  std::vector<double> plain;
  // One sign and only the range from 1 to about 2.76, so the rows share few enough leading bits
  // for the dictionary to cover them all, which the assertion below confirms.
  for (int i = 0; i < 200; ++i) plain.push_back(1.0 + std::sqrt(static_cast<double>(i)) / 8.0);
  const ArrayRef rd = rd_encode<double>(prim<double>(plain));
  ASSERT_FALSE(ALPRDArray::patches(rd).has_value());
  EXPECT_GT(check_compares<double>(rd, &alp_rd_compare, true), 0u);
  EXPECT_GT(check_betweens<double>(rd, &alp_rd_between, true), 0u);
}

// A constant inside an entry's range is left to the decode; one outside
// every entry's range is answered from the codes, patched rows included.
TEST(AlpRdCompare, AnswersWhenTheCodesSettleEveryRow) {
  ExecutionCtx ctx(session());
  std::vector<double> v;
  for (int i = 0; i < 300; ++i) v.push_back(1.0 + std::sqrt(static_cast<double>(i)) / 8.0);  // in [1, 4)
  v[5] = -7.5;  // a left part the dictionary may not hold
  const ArrayRef rd = rd_encode<double>(prim<double>(v));
  // Returns the optional as it is, so that the caller can tell a decline from an answer; an error
  // would already fail at the dereference.
  const auto lt = [&](double c) {
    return *alp_rd_compare(rd, constant<double>(c, Nullability::NonNullable, rd.len()), CompareOperator::Lt, ctx);
  };
  EXPECT_FALSE(lt(v[2]).has_value());  // 1 + sqrt(2) / 8 lies strictly inside its entry
  // Zero separates the signs, and the sign is part of the left part, so no entry has values on
  // both sides of it and every row can be settled without its right part.
  const std::optional<ArrayRef> below_zero = lt(0.0);
  ASSERT_TRUE(below_zero.has_value());
  Bools expected(v.size(), false);
  // Only the -7.5 is below zero. Its answer has to be the same whether its left part made it into
  // the dictionary or the row was patched.
  expected[5] = true;
  EXPECT_EQ(bools_of(*below_zero), expected);
}

TEST(AlpRdCompare, Declines) {
  ExecutionCtx ctx(session());
  const ArrayRef rd = rd_encode<double>(prim<double>({1.5, 2.5}));
  // constant_value() yields none for each of these: the first two have another primitive type and
  // the last is a plain array.
  const struct {
    const char* name;
    ArrayRef other;
  } cases[] = {
      {"another float type", constant<float>(1.0f, Nullability::NonNullable, 2)},
      {"an integer constant", constant<int64_t>(1, Nullability::NonNullable, 2)},
      {"not a constant", prim<double>({1.0, 2.0})},
  };
  for (const auto& c : cases) {
    const TarnelResult<std::optional<ArrayRef>> result = alp_rd_compare(rd, c.other, CompareOperator::Lt, ctx);
    // Declining is a successful result with nothing in it, so both levels are checked; an error
    // would stop the query instead of passing it on.
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_FALSE(result->has_value()) << c.name;
  }
  // A column on the right still gets its answer through the executor, row by row: 1.5 < 2.0 holds
  // and 2.5 < 2.0 does not.
  EXPECT_EQ(bools_of(*binary_array(rd, prim<double>({2.0, 2.0}), Operator::Lt)), (Bools{true, false}));
}

// The rewrite of x < 0.3 over tenths is n <= 2: 0.30000000000000004 is not below 0.3.
TEST(AlpCompare, InexactConstantMovesTheBound) {
  const ArrayRef alp = ALPArray::make(prim<int64_t>({1, 2, 3, 4}), Exponents{1, 0}, std::nullopt);
  EXPECT_EQ(bools_of(*binary_array(alp, constant<double>(0.3, Nullability::NonNullable, 4), Operator::Lt)),
            (Bools{true, true, false, false}));
  // No integer decodes to exactly 0.3, so equality is false on every row; rounding the constant to
  // 3 would wrongly match the third.
  EXPECT_EQ(bools_of(*binary_array(alp, constant<double>(0.3, Nullability::NonNullable, 4), Operator::Eq)),
            (Bools{false, false, false, false}));
}

TEST(AlpCompare, Declines) {
  ExecutionCtx ctx(session());
  // Two tenths, 0.1 and 0.2, so that the 0.15 used at the end falls between them and gives one
  // true and one false row.
  const ArrayRef alp = ALPArray::make(prim<int64_t>({1, 2}), Exponents{1, 0}, std::nullopt);
  const ArrayRef patched = encode(prim<double>({1.5, std::numeric_limits<double>::quiet_NaN()}));
  const struct {
    const char* name;
    ArrayRef array;
    ArrayRef other;
  } cases[] = {
      {"another float type", alp, constant<float>(1.0f, Nullability::NonNullable, 2)},
      {"an integer constant", alp, constant<int64_t>(1, Nullability::NonNullable, 2)},
      {"not a constant", alp, prim<double>({1.0, 2.0})},
  };
  // Each operand has the array's length of 2, so what makes the kernel decline is the operand's
  // type or form and not its size.
  for (const auto& c : cases) {
    const TarnelResult<std::optional<ArrayRef>> result = alp_compare(c.array, c.other, CompareOperator::Lt, ctx);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_FALSE(result->has_value()) << c.name;
  }
  // The generic road still answers the declined ones.
  EXPECT_EQ(bools_of(*binary_array(alp, prim<double>({0.15, 0.15}), Operator::Lt)), (Bools{true, false}));
}

}  // namespace
}  // namespace tarnel::alp
