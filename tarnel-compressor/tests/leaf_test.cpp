/*
 * Tests how the cascading compressor picks a scheme for one array. It first handles empty,
 * all-null and constant input itself, then asks the schemes in list order for a verdict, and runs
 * deferred work, sampling or an estimator, only after that pass. The best ratio wins, the winner
 * compresses the whole array, and its result is kept only if it is smaller and the session can
 * write it; otherwise the input comes back. The fakes' scripts both direct the answers and count
 * the calls, so the tests can tell a measurement on a sample from a compression of the whole.
 */
#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "fake_schemes.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::compressor {
namespace {

using test::Fake;
using Kind = SchemeEstimate::Kind;

// 2000 distinct u32 values: 8000 bytes, sampled as 1024 values.
ArrayRef varied_u32(uint64_t len = 2000) {
  std::vector<uint32_t> v(len);
  // Multiplying by an odd number modulo 2^32 maps different inputs to different outputs, so no
  // value repeats and the array can neither fold to a constant nor look like one.
  for (uint64_t i = 0; i < len; ++i) v[i] = static_cast<uint32_t>(i * 2654435761u);
  return PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(v), Validity::non_nullable()).into_array();
}

class LeafChoice : public ::testing::Test {
 protected:
  // The scripts are static and shared by all tests in the process; without this reset, rules and
  // call counts would leak from one test into the next.
  void SetUp() override { test::reset_fakes(); }
  ExecutionCtx exec{builtin_session()};
};

TEST_F(LeafChoice, ScriptedVerdicts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each script goes to the fake at the same position, and winner is that position.
  struct Case {
    std::string name;
    std::vector<test::Script> scripts;
    int winner;  // -1: the input comes back
  };
  // The ratio is what the scheme claims, while shrink is what its compress really does; they are
  // separate so that a claim can turn out false.
  auto ready = [](double r, double shrink = 2.0) {
    test::Script s;
    s.kind = Kind::Ratio;
    s.ratio = r;
    s.shrink = shrink;
    return s;
  };
  // A sampled scheme makes no claim: its ratio is measured, so it comes out equal to shrink.
  auto sampled = [](double shrink) {
    test::Script s;
    s.kind = Kind::Sample;
    s.shrink = shrink;
    return s;
  };
  auto estimator = [](Kind answer, double r = 0.0) {
    test::Script s;
    s.kind = Kind::Estimator;
    s.estimator_kind = answer;
    s.estimator_ratio = r;
    return s;
  };
  auto always = [] {
    test::Script s;
    s.kind = Kind::AlwaysUse;
    return s;
  };
  // Sampled and estimated ratios are weighed after the ready ones and must be strictly greater to
  // take the lead, so a ready 2 beats a sampled 2 that stands earlier in the list. A ratio must be
  // finite and above 1 to win at all. In the last case the claim of 5 wins, but compressing the
  // 8000 bytes gives 8000 bytes again, so the input is returned.
  const std::vector<Case> cases = {
      {"greater ready ratio wins", {ready(2), ready(3)}, 1},
      {"equal ready ratios: the earlier wins", {ready(2), ready(2)}, 0},
      {"ready beats an equal sampled ratio", {sampled(2), ready(2)}, 1},
      {"a greater sampled ratio beats a ready one", {ready(2), sampled(4)}, 1},
      {"equal sampled ratios: the earlier wins", {sampled(4), sampled(4)}, 0},
      {"ratio 1.0 never wins", {ready(1.0)}, -1},
      {"NaN never wins", {ready(nan)}, -1},
      {"infinity never wins", {ready(inf)}, -1},
      {"negative never wins", {ready(-3)}, -1},
      {"all skip", {test::Script{}, test::Script{}}, -1},
      {"estimator ratio counts", {ready(2), estimator(Kind::Ratio, 5)}, 1},
      {"estimator skip", {ready(2), estimator(Kind::Skip)}, 0},
      {"estimator always-use wins over a better ratio", {ready(9), estimator(Kind::AlwaysUse)}, 1},
      {"always-use in the verdict pass", {estimator(Kind::Ratio, 50), always(), ready(99)}, 1},
      {"a sample compressed to nothing gets no ratio", {sampled(0), ready(1.5)}, 1},
      {"a winner not smaller than its input is dropped", {ready(5, 1.0)}, -1},
  };
  const ArrayRef input = varied_u32();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_fakes();
    // Slots without a script get a default one, which skips, and the list passed to the compressor
    // is cut to the number of scripts.
    Fake<0>::script = c.scripts.size() > 0 ? c.scripts[0] : test::Script{};
    Fake<1>::script = c.scripts.size() > 1 ? c.scripts[1] : test::Script{};
    Fake<2>::script = c.scripts.size() > 2 ? c.scripts[2] : test::Script{};
    CascadingCompressor compressor(test::fake_list(static_cast<int>(c.scripts.size())));
    auto result = compressor.compress(input, exec);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    const int whole[] = {Fake<0>::script.whole_compressions, Fake<1>::script.whole_compressions,
                         Fake<2>::script.whole_compressions};
    for (int i = 0; i < static_cast<int>(c.scripts.size()); ++i) {
      // Normally only the winner compresses the whole array, once. The exception is a scheme that
      // won on its claim but saved nothing: it also ran once before its result was dropped, and in
      // the table that is the script with a shrink of 1.0. The other losers must show 0, since
      // sample runs are counted separately.
      const bool expect_whole = i == c.winner || (c.winner == -1 && c.scripts[i].kind != Kind::Skip &&
                                                  c.scripts[i].shrink == 1.0);
      EXPECT_EQ(whole[i], expect_whole ? 1 : 0) << "scheme " << i;
    }
    if (c.winner == -1) {
      EXPECT_TRUE(result->ptr_eq(input));
    } else {
      EXPECT_FALSE(result->ptr_eq(input));
    }
  }
}

// The estimator in slot 0 is put off until the verdict pass ends, and always-use in slot 1 ends
// the choice during that pass. So the estimator never runs, and slot 2 is not even asked for its
// verdict.
TEST_F(LeafChoice, AlwaysUseLeavesEarlierEstimatorsUncalled) {
  Fake<0>::script.kind = Kind::Estimator;
  Fake<0>::script.estimator_kind = Kind::Ratio;
  Fake<0>::script.estimator_ratio = 10;
  Fake<1>::script.kind = Kind::AlwaysUse;
  Fake<2>::script.kind = Kind::Ratio;
  Fake<2>::script.ratio = 3;
  CascadingCompressor compressor(test::fake_list(3));
  ASSERT_TRUE(compressor.compress(varied_u32(), exec).ok());
  EXPECT_EQ(Fake<0>::script.estimator_calls, 0);
  EXPECT_EQ(Fake<2>::script.estimate_calls, 0);
}

// The ready ratio of 3 leads after the verdict pass, then the sample in slot 0 measures 4.
// Deferred schemes run in list order, so the estimator in slot 2 is handed 4 and not 3.
TEST_F(LeafChoice, EstimatorSeesTheBestRatioSoFar) {
  Fake<0>::script.kind = Kind::Sample;
  Fake<0>::script.shrink = 4;
  Fake<1>::script.kind = Kind::Ratio;
  Fake<1>::script.ratio = 3;
  Fake<2>::script.kind = Kind::Estimator;
  CascadingCompressor compressor(test::fake_list(3));
  ASSERT_TRUE(compressor.compress(varied_u32(), exec).ok());
  ASSERT_TRUE(Fake<2>::script.best_seen.has_value());
  EXPECT_DOUBLE_EQ(*Fake<2>::script.best_seen, 4.0);
}

// The ready ratio of 8 could have won, yet an error while sampling another scheme is returned to
// the caller and not treated as a skip.
TEST_F(LeafChoice, FailingSampleFailsTheCall) {
  Fake<0>::script.kind = Kind::Ratio;
  Fake<0>::script.ratio = 8;
  Fake<1>::script.kind = Kind::Sample;
  Fake<1>::script.fail = true;
  CascadingCompressor compressor(test::fake_list(2));
  auto result = compressor.compress(varied_u32(), exec);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().to_string().find("scripted failure"), std::string::npos);
}

// An error from the winner is passed on as well; the compressor does not fall back to the input as
// it does for a result that saves nothing.
TEST_F(LeafChoice, FailingWinnerFailsTheCall) {
  Fake<0>::script.kind = Kind::Ratio;
  Fake<0>::script.ratio = 8;
  Fake<0>::script.fail = true;
  CascadingCompressor compressor(test::fake_list(1));
  EXPECT_FALSE(compressor.compress(varied_u32(), exec).ok());
}

// A result the session cannot write (an encoding without a plug-in there) is
// never chosen: the input comes back.
TEST_F(LeafChoice, ResultWithoutPluginIsRefused) {
  Fake<0>::script.kind = Kind::AlwaysUse;
  Fake<0>::script.run_end_result = true;
  CascadingCompressor compressor(test::fake_list(1));
  const ArrayRef input = varied_u32();
  // The two calls differ only in their session. The library session has no plug-in for run-end
  // arrays, so the input comes back, while the fixture's session accepts the same result.
  ExecutionCtx library(array_library_session());
  auto refused = compressor.compress(input, library);
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE(refused->ptr_eq(input));
  auto kept = compressor.compress(input, exec);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->ptr_eq(input));
}

TEST_F(LeafChoice, SamplesAreDrawnOnlyOutsideSamples) {
  Fake<0>::script.kind = Kind::Sample;
  CascadingCompressor compressor(test::fake_list(1));
  // The 2000 rows exceed a sample's 1024, so the scheme runs once on the sample and once on the
  // whole array. Compressing the sample must not lead to a sample of the sample, which would raise
  // the first count.
  ASSERT_TRUE(compressor.compress(varied_u32(), exec).ok());
  EXPECT_EQ(Fake<0>::script.sample_compressions, 1);
  EXPECT_EQ(Fake<0>::script.whole_compressions, 1);
}

// A scheme that fits itself to an array measures, on the sample, the fit of
// the whole array, and its compression of the whole reuses that fit.
TEST_F(LeafChoice, SampleMeasuresTheFitOfTheWholeArray) {
  Fake<0>::script.kind = Kind::Sample;
  Fake<0>::script.fits_whole = true;
  CascadingCompressor compressor(test::fake_list(1));
  ASSERT_TRUE(compressor.compress(varied_u32(), exec).ok());
  EXPECT_EQ(Fake<0>::script.sample_compressions, 1);
  EXPECT_EQ(Fake<0>::script.whole_compressions, 1);
  // One entry of 2000 shows two things: the fit was made from the whole array and not from the
  // 1024 sampled rows, and the later whole compression found it already derived. A second fit
  // would add another entry.
  EXPECT_EQ(Fake<0>::script.fitted_lens, std::vector<uint64_t>{2000});
}

// A scheme is measured in a sample context whether the array is sampled or
// is its own sample (at most a sample's rows): a constant child is not folded
// while measuring, so the child's best scheme decides the measured ratio.
// Only the winner's compression outside the sample context is the result.
TEST_F(LeafChoice, ShortArraysAreMeasuredAsSamples) {
  using Child = test::Script::Child;
  struct Case {
    std::string name;
    double ready_ratio;  // of fake.b, which halves whatever it compresses
    bool measured_wins;  // fake.a (sampled, with a constant child) wins
  };
  const std::vector<Case> cases = {
      // Measured: the child halved by fake.b, a ratio of 2.
      {"a ready ratio above the measured one wins", 3.0, false},
      // The measurement skipped the child's constant fold: the winner is
      // compressed again, and its child folds.
      {"the measured winner is compressed again", 1.5, true},
  };
  // The first two lengths fit within a sample, so the array serves as its own sample; 2000 rows
  // need a real one. The outcome must be the same for all three.
  for (const uint64_t len : {uint64_t{1000}, uint64_t{1024}, uint64_t{2000}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", " + std::to_string(len) + " rows");
      test::reset_fakes();
      Fake<0>::script.kind = Kind::Sample;
      Fake<0>::script.child = Child::Constant;
      Fake<1>::script.kind = Kind::Ratio;
      Fake<1>::script.ratio = c.ready_ratio;
      CascadingCompressor compressor(test::fake_list(2));
      auto result = compressor.compress(varied_u32(len), exec);
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      EXPECT_EQ(Fake<0>::script.sample_compressions, 1);
      // When fake.a wins with its measured 2 against 1.5, it must run again outside the sample
      // context even on a short array, because the measured result still holds the unfolded child.
      // When 3.0 beats it, the measurement is its only run.
      EXPECT_EQ(Fake<0>::script.whole_compressions, c.measured_wins ? 1 : 0);
      // fake.a returns what its child became, so the folded child shows directly as a constant
      // result.
      EXPECT_EQ(result->is<Constant>(), c.measured_wins);
    }
  }
}

// A short array's measurement that took no road a sample context closes is
// what compressing it outside one gives: it is kept, not compressed again.
TEST_F(LeafChoice, ShortArrayKeepsAFaithfulMeasurement) {
  Fake<0>::script.kind = Kind::Sample;
  Fake<0>::script.shrink = 4;
  CascadingCompressor compressor(test::fake_list(1));
  const ArrayRef input = varied_u32(1000);
  auto result = compressor.compress(input, exec);
  ASSERT_TRUE(result.ok());
  // 1000 u32 rows take 4000 bytes and shrink to 1000. Together with a whole count of 0, this shows
  // that the measured array itself is the result.
  EXPECT_EQ(result->nbytes(), input.nbytes() / 4);
  EXPECT_EQ(Fake<0>::script.sample_compressions, 1);
  EXPECT_EQ(Fake<0>::script.whole_compressions, 0);
}

// A road skipped deep inside a measurement reaches the measurement's record
// through the child leaf that kept its own measured winner: fake.a's child
// is won by fake.b, whose constant grandchild was not folded while measuring.
TEST_F(LeafChoice, DepartureFromANestedMeasurementIsNotKept) {
  using Child = test::Script::Child;
  Fake<0>::script.kind = Kind::Sample;
  Fake<0>::script.child = Child::Varied;
  Fake<1>::script.kind = Kind::Sample;
  Fake<1>::script.child = Child::Constant;
  Fake<2>::script.kind = Kind::Ratio;
  // 1.5 stays below the 2 that fake.b measures when fake.c halves its constant grandchild, so
  // fake.b wins the child of fake.a while measuring.
  Fake<2>::script.ratio = 1.5;
  CascadingCompressor compressor(test::fake_list(3));
  auto result = compressor.compress(varied_u32(1000), exec);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // Both must run again outside the sample context. If only the outer measurement were checked,
  // fake.a would keep a result whose grandchild was never folded, and the constant below would not
  // appear.
  EXPECT_EQ(Fake<0>::script.whole_compressions, 1);
  EXPECT_EQ(Fake<1>::script.whole_compressions, 1);
  EXPECT_TRUE(result->is<Constant>());
}

TEST_F(LeafChoice, EmptyAllNullAndConstantShortcuts) {
  // An always-use scheme would be chosen as soon as it was asked, so an estimate count of 0 proves
  // that each shortcut is taken before any scheme gets a say.
  Fake<0>::script.kind = Kind::AlwaysUse;
  CascadingCompressor compressor(test::fake_list(1));

  const ArrayRef empty = varied_u32(0);
  auto same = compressor.compress(empty, exec);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->len(), 0u);

  std::vector<uint32_t> zeros(100, 0);
  const ArrayRef nulls =
      PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(zeros), Validity::all_invalid()).into_array();
  // An all-null column folds to a constant that keeps the length and the nullable type, whatever
  // values lie under the nulls.
  auto null_constant = compressor.compress(nulls, exec);
  ASSERT_TRUE(null_constant.ok());
  ASSERT_TRUE(null_constant->is<Constant>());
  EXPECT_EQ(null_constant->len(), 100u);
  EXPECT_EQ(null_constant->dtype(), nulls.dtype());

  std::vector<uint32_t> sevens(100, 7);
  const ArrayRef constant =
      PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(sevens), Validity::non_nullable()).into_array();
  auto folded = compressor.compress(constant, exec);
  ASSERT_TRUE(folded.ok());
  EXPECT_TRUE(folded->is<Constant>());
  // Covers the three calls above together, since the script is not reset between them.
  EXPECT_EQ(Fake<0>::script.estimate_calls, 0);

  // One value, but its constant form is no smaller: unchanged, and no scheme asked.
  const ArrayRef one = PrimitiveArray::from_values<uint8_t>({7}, Validity::non_nullable()).into_array();
  auto kept = compressor.compress(one, exec);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->is<Primitive>());
  EXPECT_EQ(Fake<0>::script.estimate_calls, 0);
}

// Folding belongs to the compressor and not to a scheme, so it works with an empty list; an array
// that does not fold is returned as the same object.
TEST_F(LeafChoice, EmptySchemeListStillFoldsConstants) {
  CascadingCompressor compressor({});
  std::vector<int64_t> v(500, -3);
  const ArrayRef constant =
      PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(v), Validity::non_nullable()).into_array();
  auto folded = compressor.compress(constant, exec);
  ASSERT_TRUE(folded.ok());
  EXPECT_TRUE(folded->is<Constant>());
  const ArrayRef varied = varied_u32();
  auto kept = compressor.compress(varied, exec);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->ptr_eq(varied));
}

// The values under null rows are not the array's: two arrays that differ only
// there compress to the same bytes.
TEST(LeafNullValues, DoNotReachTheOutput) {
  ExecutionCtx exec(builtin_session());
  const Validity validity = Validity::from_array(
      BoolArray::from_bools({true, false, true, false}, Validity::non_nullable()).into_array());
  struct Case {
    ArrayRef clean, dirty;
  };
  // In each pair rows 1 and 3 are null; the clean array holds zero or false there, and the dirty
  // one holds something else.
  const std::vector<Case> cases = {
      {PrimitiveArray::from_values<double>({1.5, 0.0, 2.5, 0.0}, validity).into_array(),
       PrimitiveArray::from_values<double>({1.5, 9.0, 2.5, -3.0}, validity).into_array()},
      {BoolArray::from_bools({true, false, false, false}, validity).into_array(),
       BoolArray::from_bools({true, true, false, true}, validity).into_array()},
  };
  // With no schemes in the list, the compressor's own handling has to remove the difference.
  const CascadingCompressor compressor({});
  // Joins all serialized parts into one byte string. Reading rows as scalars would not do here,
  // since a null row hides the value beneath it.
  auto bytes = [&](const ArrayRef& array) {
    std::vector<uint8_t> out;
    const auto parts = array.serialize(ArrayContext(), exec.session(), {});
    for (const ByteBuffer& part : *parts) {
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  for (const Case& c : cases) {
    auto a = compressor.compress(c.clean, exec);
    auto b = compressor.compress(c.dirty, exec);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(bytes(*a), bytes(*b)) << c.clean.dtype().to_string();
  }
}

TEST(EncodeConstant, Forms) {
  ExecutionCtx exec(builtin_session());
  // Rows 1 and 3 are valid and hold 5; the zeros sit under nulls and do not count as a second
  // value.
  std::vector<int32_t> v = {0, 5, 0, 5};
  const Validity validity = Validity::from_array(
      BoolArray::from_bools({false, true, false, true}, Validity::non_nullable()).into_array());
  const ArrayRef with_nulls = PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(v), validity).into_array();
  auto masked = encode_constant(with_nulls, exec);
  ASSERT_TRUE(masked.ok()) << masked.error().to_string();
  // One value mixed with nulls needs the validity kept beside the constant, hence a masked array:
  // row 1 reads 5 and row 0 reads null.
  ASSERT_TRUE(masked->is<Masked>());
  auto row1 = masked->scalar_at(1, exec);
  auto row0 = masked->scalar_at(0, exec);
  ASSERT_TRUE(row1.ok() && row0.ok());
  EXPECT_EQ(row1->to_string(), "5i32");
  EXPECT_TRUE(row0->is_null());

  // The type is nullable but no row is null, so a plain constant is enough, and it must keep the
  // nullable type.
  const ArrayRef all_valid =
      PrimitiveArray::from_values<int32_t>({4, 4, 4}, Validity::all_valid()).into_array();
  auto plain = encode_constant(all_valid, exec);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->is<Constant>());
  EXPECT_EQ(plain->dtype(), all_valid.dtype());
}

}  // namespace
}  // namespace tarnel::compressor
