// The integer schemes' verdicts on small arrays with known statistics, and
// the compress paths whose shape the compressor relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/executor/settings.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::btrblocks {
namespace {

using compressor::ArrayAndStats;
using compressor::CompressorContext;
using compressor::SchemeEstimate;
using Kind = SchemeEstimate::Kind;

// The list is a function static, so the scheme behind the returned reference stays reachable after
// the call. An unknown name records a test failure and falls back to the first scheme, which lets
// a function returning a reference finish.
const compressor::CompressorScheme& scheme(std::string_view name) {
  static const CompressorBuilder list = default_scheme_list();
  for (SchemeRef s : list.schemes()) {
    if (s->id().name == name) return *s;
  }
  ADD_FAILURE() << "no scheme " << name;
  return *list.schemes().front();
}

// An empty `valid` gives a non-nullable array. Any other mask, even one that is all true, is
// attached as a validity array, so it must have one entry per value.
template <class T>
ArrayRef values(std::vector<T> v, std::vector<bool> valid = {}) {
  if (valid.empty()) {
    return PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::non_nullable()).into_array();
  }
  // `std::vector<bool>` has no contiguous bools to take a span of, so the flags are copied into a
  // plain array first.
  std::unique_ptr<bool[]> bits(new bool[valid.size()]);
  for (size_t i = 0; i < valid.size(); ++i) bits[i] = valid[i];
  ArrayRef mask = BoolArray::from_bools(std::span<const bool>(bits.get(), valid.size()), Validity::non_nullable())
                      .into_array();
  return PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::from_array(std::move(mask))).into_array();
}

template <class T>
std::vector<T> range(T first, T last) {
  std::vector<T> out;
  // Both ends are included. The end test comes after the push, so `last` may be the largest value
  // of T: `range<uint16_t>(1, 65535)` stops before `++x` could wrap to 0. `first` must not exceed
  // `last`.
  for (T x = first;; ++x) {
    out.push_back(x);
    if (x == last) break;
  }
  return out;
}

// 1000 values: `same` of them 7, the rest distinct; `nulls` of those distinct ones null.
ArrayRef mostly_sevens(uint64_t same, uint64_t nulls = 0) {
  std::vector<int64_t> v(1000);
  std::vector<bool> valid(1000, true);
  for (uint64_t i = 0; i < 1000; ++i) {
    // The distinct values start at 100 or above, so none can be another 7: with `same` = 950, row
    // 950 holds 1050.
    v[i] = i < same ? 7 : static_cast<int64_t>(i) + 100;
    if (i >= 1000 - nulls) valid[i] = false;
  }
  // Without nulls the mask is dropped, which makes the array non-nullable instead of nullable with
  // every row valid.
  return values<int64_t>(v, nulls ? valid : std::vector<bool>{});
}

// `std::to_string` prints a double with six decimals, so the expected texts need all six and
// ratios are compared to that precision.
std::string verdict_text(const SchemeEstimate& e) {
  switch (e.kind) {
    case Kind::Skip: return "Skip";
    case Kind::AlwaysUse: return "AlwaysUse";
    case Kind::Ratio: return "Ratio(" + std::to_string(e.ratio) + ")";
    case Kind::Sample: return "Sample";
    case Kind::Estimator: return "Estimator";
  }
  return "?";
}

class IntegerSchemes : public ::testing::Test {
 protected:
  SchemeEstimate estimate(std::string_view name, const ArrayRef& array, CompressorContext ctx = {}) {
    // Distinct values are counted only for a scheme that asks for them, so each scheme is judged
    // on the statistics it requested.
    const ArrayAndStats data(array, scheme(name).needs_distinct_values());
    TarnelResult<SchemeEstimate> verdict = scheme(name).estimate_ratio(data, std::move(ctx), exec);
    // A fatal ASSERT needs a void function, so this helper can only use EXPECT before it takes the
    // value.
    EXPECT_TRUE(verdict.ok());
    return std::move(verdict).value();
  }
  ExecutionCtx exec{builtin_session()};
};

TEST_F(IntegerSchemes, Verdicts) {
  CompressorContext leaf;
  // No further cascade level is left. Frame-of-reference and zigzag then answer Skip, while
  // bit-packing still answers Sample.
  leaf.remaining_depth = 0;
  std::vector<int64_t> null_rows(1000, 1);
  std::vector<bool> five_percent_valid(1000, false);
  // Rows 0, 20, ..., 980 are valid: 50 of 1000, leaving 950 nulls. The sparse ratio is 1000 / 50 =
  // 20, the same as for 950 sevens and 50 other values.
  for (int i = 0; i < 50; ++i) five_percent_valid[i * 20] = true;
  struct Case {
    std::string name;
    std::string_view scheme;
    ArrayRef array;
    CompressorContext ctx;
    std::string expected;
  };
  // For tarnel.int.for the ratio is type width over the bits of max - min: 10..20 spans 10, which
  // takes 4 bits, so u8 gives 8 / 4 = 2; 1000..1003 spans 3, so u32 gives 32 / 2 = 16. A span of
  // 200 fills all 8 bits and a span of 0 leaves nothing to pack, so both are Skip. Run-end accepts
  // an average run of 4 (8 rows, 2 runs) but not 3. Sparse accepts 900 equal rows of 1000 but not
  // 899, and skips a column with no exceptions at all.
  const std::vector<Case> cases = {
      {"for u8 10..20", "tarnel.int.for", values<uint8_t>(range<uint8_t>(10, 20)), {}, "Ratio(2.000000)"},
      {"for u32 1000..1003", "tarnel.int.for", values<uint32_t>(range<uint32_t>(1000, 1003)), {}, "Ratio(16.000000)"},
      {"for i32 -5..5", "tarnel.int.for", values<int32_t>(range<int32_t>(-5, 5)), {}, "Ratio(8.000000)"},
      {"for u8 0..200", "tarnel.int.for", values<uint8_t>(range<uint8_t>(0, 200)), {}, "Skip"},
      {"for u16 1..65535", "tarnel.int.for", values<uint16_t>(range<uint16_t>(1, 65535)), {}, "Skip"},
      {"for i64 7, 7", "tarnel.int.for", values<int64_t>({7, 7}), {}, "Skip"},
      {"for at depth 0", "tarnel.int.for", values<uint8_t>(range<uint8_t>(10, 20)), leaf, "Skip"},
      {"zigzag i16 min -1", "tarnel.int.zigzag", values<int16_t>({-1, 3, 5}), {}, "Sample"},
      {"zigzag u32", "tarnel.int.zigzag", values<uint32_t>({1, 2, 3}), {}, "Skip"},
      {"zigzag i64 non-negative", "tarnel.int.zigzag", values<int64_t>({0, 2, 3}), {}, "Skip"},
      {"zigzag at depth 0", "tarnel.int.zigzag", values<int16_t>({-1, 3, 5}), leaf, "Skip"},
      {"bitpacking i8 min -3", "tarnel.int.bitpacking", values<int8_t>({-3, 4}), {}, "Skip"},
      {"bitpacking u64", "tarnel.int.bitpacking", values<uint64_t>({~uint64_t{0}, 1}), {}, "Sample"},
      {"bitpacking at depth 0", "tarnel.int.bitpacking", values<uint64_t>({5, 1}), leaf, "Sample"},
      {"runend runs of 4", "tarnel.int.runend", values<int32_t>({1, 1, 1, 1, 2, 2, 2, 2}), {}, "Sample"},
      {"runend runs of 3", "tarnel.int.runend", values<int32_t>({1, 1, 1, 2, 2, 2}), {}, "Skip"},
      {"sparse 950 nulls", "tarnel.int.sparse", values<int64_t>(null_rows, five_percent_valid), {}, "Ratio(20.000000)"},
      {"sparse 950 sevens", "tarnel.int.sparse", mostly_sevens(950), {}, "Ratio(20.000000)"},
      {"sparse 900 sevens", "tarnel.int.sparse", mostly_sevens(900), {}, "Ratio(10.000000)"},
      {"sparse 899 sevens", "tarnel.int.sparse", mostly_sevens(899), {}, "Skip"},
      {"sparse all sevens", "tarnel.int.sparse", mostly_sevens(1000), {}, "Skip"},
      {"sparse all null", "tarnel.int.sparse", values<int64_t>(null_rows, std::vector<bool>(1000, false)), {}, "Skip"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict_text(estimate(c.scheme, c.array, c.ctx)), c.expected) << c.name;
  }
}

// The evens are one start and one step, so the expected ratio is 1000 values over 2 stored ones,
// 500. The scheme gives no number at first: it hands back a callback that is told the best ratio
// so far.
TEST_F(IntegerSchemes, SequenceIsDeferredAndWeighedAgainstTheBestRatio) {
  std::vector<int64_t> evens(1000);
  for (int64_t i = 0; i < 1000; ++i) evens[i] = 2 * i;
  const ArrayRef array = values<int64_t>(evens);
  SchemeEstimate deferred = estimate("tarnel.int.sequence", array);
  // Only an Estimator verdict is expected to carry the callback used below, so the test stops here
  // on any other kind.
  ASSERT_EQ(deferred.kind, Kind::Estimator);
  const auto compressor = default_compressor();
  const ArrayAndStats data(array, false);
  struct Case {
    std::optional<double> best;
    std::string expected;
  };
  // The sequence must beat the best ratio strictly: 500 wins over 400 or over nothing, but a tie
  // at 500 is Skip.
  for (const Case& c : std::vector<Case>{{std::nullopt, "Ratio(500.000000)"}, {400.0, "Ratio(500.000000)"},
                                         {500.0, "Skip"}}) {
    TarnelResult<SchemeEstimate> answer = deferred.estimator(*compressor, data, c.best, {}, exec);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(verdict_text(*answer), c.expected);
  }

  std::vector<bool> one_null(1000, true);
  one_null[3] = false;
  EXPECT_EQ(estimate("tarnel.int.sequence", values<int64_t>(evens, one_null)).kind, Kind::Skip);
  // The same evens are refused when they are marked as a sample, although they form a perfect
  // sequence.
  CompressorContext sample;
  sample.is_sample = true;
  EXPECT_EQ(estimate("tarnel.int.sequence", array, sample).kind, Kind::Skip);

  // Calling `compress` directly bypasses the Skip above. The scheme must then return an error,
  // because a start and a step cannot record which row is null.
  const ArrayAndStats with_null(values<int64_t>(evens, one_null), false);
  const TarnelResult<ArrayRef> refused =
      scheme("tarnel.int.sequence").compress(*compressor, with_null, CompressorContext{}, exec);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: sequence encoding does not support nulls");
}

TEST_F(IntegerSchemes, SparseOfOneValueIsAConstant) {
  // The estimate for this column is Skip, yet `compress` must still cope with it when called
  // directly: with no exceptions left, it returns a constant array of the same length.
  const ArrayAndStats data(mostly_sevens(1000), true);
  const TarnelResult<ArrayRef> out =
      scheme("tarnel.int.sparse").compress(*default_compressor(), data, CompressorContext{}, exec);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->is<Constant>());
  EXPECT_EQ(out->len(), 1000u);
  EXPECT_EQ(ConstantArray::from_array(*out)->scalar(), Scalar::primitive<int64_t>(7, Nullability::NonNullable));
}

// Values of up to 4 bits, and a few that need 40: packed at 4 bits with the
// big ones as exceptions.
ArrayRef small_with_exceptions() {
  std::vector<uint64_t> v(4096);
  for (size_t i = 0; i < v.size(); ++i) v[i] = i % 16;
  // The large values sit in three different 1,024-row blocks (0, 1 and 3), so exceptions have to
  // be found across blocks.
  v[10] = v[2000] = v[4000] = uint64_t{1} << 40;
  return values<uint64_t>(v);
}

TEST_F(IntegerSchemes, BitPackingKeepsFullWidthInputAndPlacesItsExceptions) {
  const auto compressor = default_compressor();
  // As raw bits, -1 uses all 32, so packing cannot save anything. The scheme must hand back the
  // very same array, which `ptr_eq` checks by identity and not by content.
  const ArrayRef full = values<int32_t>({-1, 0x7fffffff, 3});
  const TarnelResult<ArrayRef> same =
      scheme("tarnel.int.bitpacking").compress(*compressor, ArrayAndStats(full, false), CompressorContext{}, exec);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->ptr_eq(full));

  for (const bool patched : {false, true}) {
    SCOPED_TRACE(patched ? "patched array" : "patches inside");
    const TarnelSession session = builtin_session();
    // The switch lives in the session, so each pass makes its own and sets it before building the
    // context that compresses.
    session.replace(ExecutorSettings{.experimental_patched_array = patched});
    ExecutionCtx ctx(session);
    const ArrayRef input = small_with_exceptions();
    const TarnelResult<ArrayRef> out =
        scheme("tarnel.int.bitpacking").compress(*compressor, ArrayAndStats(input, false), CompressorContext{}, ctx);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    // With the switch on, the exceptions belong to a wrapper around the packed array; with it off,
    // the packed array carries them as its own patches. Either way the bit width must be 4.
    const ArrayRef packed = patched ? PatchedArray::from_array(*out)->inner() : *out;
    const std::optional<fastlanes::BitPackedArray> view = fastlanes::BitPackedArray::from_array(packed);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->bit_width(), 4u);
    EXPECT_EQ(view->patches().has_value(), !patched);
    // The first and last rows plus the three exceptions are read through `out`, not `packed`, so
    // that the wrapper's exceptions are applied too.
    for (const uint64_t row : {0u, 10u, 2000u, 4000u, 4095u}) {
      EXPECT_EQ(*out->scalar_at(row, ctx), *input.scalar_at(row, ctx)) << row;
    }
  }
}

// Searches the array itself and then its children depth first, since the encoding looked for may
// sit below the root.
bool holds_encoding(const ArrayRef& array, Id id) {
  if (array.encoding_id() == id) return true;
  for (const ArrayRef& child : array.children()) {
    if (holds_encoding(child, id)) return true;
  }
  return false;
}

// The experimental switch stored after a session's encodings were
// registered: the compressor's patched results are kept (they can be
// written), not refused for want of a plug-in, which left the column as it came.
TEST(PatchedSwitch, ResultsAreKeptWhenTheSwitchComesAfterTheSession) {
  std::vector<double> floats(4096);
  std::vector<bool> valid(4096, true);
  for (size_t i = 0; i < floats.size(); ++i) {
    // Most rows are quarter steps; each 97th row is a multiple of pi, which has no short decimal
    // form and so is a likely exception.
    floats[i] = i % 97 == 0 ? std::acos(-1.0) * static_cast<double>(i) : static_cast<double>(i) * 0.25;
    valid[i] = i % 13 != 0;
  }
  const ArrayRef input = values<double>(floats, valid);
  const TarnelSession session = builtin_session();
  // The order matters here: the session has registered its encodings before the setting is stored.
  apply_executor_settings(session, ExecutorSettings{.experimental_patched_array = true});
  ExecutionCtx ctx(session);
  const TarnelResult<ArrayRef> out = default_compressor()->compress(input, ctx);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_TRUE(holds_encoding(*out, PatchedArray::id())) << out->encoding_id().as_str();
  // A column handed back unchanged would have equal size, so the strict comparison also catches
  // that outcome.
  EXPECT_LT(out->nbytes(), input.nbytes());
}

}  // namespace
}  // namespace tarnel::btrblocks
