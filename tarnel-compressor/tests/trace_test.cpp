// The compressor's trace points as a receiver sees them: target, level and
// declared fields of the spans, interest by target and level, and the
// failure events with the cascade position.
#include <gtest/gtest.h>

#include "fake_schemes.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "recording_receiver.hpp"
#include "tarnel/compressor/dict_schemes.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::compressor {
namespace {

using test::Fake;
using test::RecordingReceiver;
using Kind = SchemeEstimate::Kind;

// 7919 leaves 4 when divided by 5, so the values cycle through 0, 4000, 3000, 2000, 1000: five
// distinct values however large n is, which suits a dictionary.
ArrayRef low_cardinality(uint64_t n) {
  std::vector<int64_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>((i * 7919) % 5) * 1000;
  return PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(v), Validity::non_nullable()).into_array();
}

// The product is cut to its low 32 bits. As the multiplier is odd, no value repeats for any len up
// to 2^32, so the rows are all distinct.
ArrayRef varied_u32(uint64_t len) {
  std::vector<uint32_t> v(len);
  for (uint64_t i = 0; i < len; ++i) v[i] = static_cast<uint32_t>(i * 2654435761u);
  return PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(v), Validity::non_nullable()).into_array();
}

// Gives the first span of that name in stored order, or nullptr when there is none, so callers
// assert on the result before using it. The pointer refers into r.spans and must not outlive the
// receiver or a change to that container.
const RecordingReceiver::SpanRecord* find_span(const RecordingReceiver& r, std::string_view name) {
  for (const auto& span : r.spans) {
    if (span.name == name) return &span;
  }
  return nullptr;
}

class CompressorTrace : public ::testing::Test {
 protected:
  // The fakes' scripts are static and thus shared by all tests in the process; without this reset
  // a failure scripted by one test would still be set in the next.
  void SetUp() override { test::reset_fakes(); }
  ExecutionCtx exec{builtin_session()};
};

TEST_F(CompressorTrace, SpansCarryTargetLevelAndDeclaredFields) {
  RecordingReceiver receiver;
  // With a single scheme offered, the winner's name checked below is known in advance.
  const CascadingCompressor compressor({&int_dict_scheme()});
  const ArrayRef input = low_cardinality(4000);
  ASSERT_TRUE(compressor.compress(input, exec).ok());

  const auto* compress = find_span(receiver, "compress");
  ASSERT_NE(compress, nullptr);
  EXPECT_EQ(compress->target, "tarnel_compressor::encode");
  EXPECT_EQ(compress->level, trace::Level::Debug);
  // The whole list is compared, so adding, dropping or reordering a declared field fails here.
  EXPECT_EQ(compress->declared, (std::vector<std::string>{"array_len", "dtype", "input_nbytes", "compressed_nbytes",
                                                          "compression_ratio"}));
  EXPECT_EQ(std::get<uint64_t>(compress->values.at("array_len")), 4000u);
  EXPECT_EQ(std::get<std::string>(compress->values.at("dtype")), "i64");
  // 4000 rows of 8 bytes each.
  EXPECT_EQ(std::get<uint64_t>(compress->values.at("input_nbytes")), 32000u);
  const uint64_t compressed = std::get<uint64_t>(compress->values.at("compressed_nbytes"));
  // The ratio is input over output, so a value above 1 means the data shrank. The expected figure
  // is worked out from the recorded size, which leaves the exact encoded size open.
  EXPECT_DOUBLE_EQ(std::get<double>(compress->values.at("compression_ratio")), 32000.0 / compressed);

  const auto* winner = find_span(receiver, "winner_compress");
  ASSERT_NE(winner, nullptr);
  EXPECT_EQ(winner->declared, (std::vector<std::string>{"scheme_chosen", "input_nbytes", "compressed_nbytes",
                                                        "estimated_ratio", "achieved_ratio", "accepted"}));
  EXPECT_EQ(std::get<std::string>(winner->values.at("scheme_chosen")), "tarnel.int.dict");
  EXPECT_TRUE(std::get<bool>(winner->values.at("accepted")));
  // Presence alone is checked, so a change in how the ratio is estimated does not break this test.
  EXPECT_TRUE(winner->values.contains("estimated_ratio"));

  const auto* stats = find_span(receiver, "generate_stats");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->declared, std::vector<std::string>{"stats_kind"});
  for (const auto& span : receiver.spans) EXPECT_EQ(span.level, trace::Level::Debug) << span.name;
}

TEST_F(CompressorTrace, NoRatioForAResultOfNoBytes) {
  RecordingReceiver receiver;
  const CascadingCompressor compressor({&int_dict_scheme()});
  // A null array of 100 rows takes no bytes, so dividing by the compressed size would be a
  // division by zero.
  ASSERT_TRUE(compressor.compress(NullArray::make(100), exec).ok());
  const auto* compress = find_span(receiver, "compress");
  ASSERT_NE(compress, nullptr);
  EXPECT_EQ(std::get<uint64_t>(compress->values.at("compressed_nbytes")), 0u);
  // The size is still recorded as 0 while the ratio is left out, so a reader of the span must
  // allow for the missing key.
  EXPECT_FALSE(compress->values.contains("compression_ratio"));
}

TEST_F(CompressorTrace, ARecordOfAnUndeclaredFieldIsSkipped) {
  RecordingReceiver receiver;
  static constexpr std::string_view kFields[] = {"kept"};
  static constexpr trace::SpanInfo kInfo{"probe", trace::kTarget, trace::Level::Debug, kFields};
  {
    // The inner block ends the span before the receiver's records are examined.
    trace::Span span = trace::span(kInfo);
    span.record({"kept", uint64_t{1}});
    span.record({"stray", uint64_t{2}});
  }
  ASSERT_EQ(receiver.spans.size(), 1u);
  EXPECT_EQ(receiver.spans[0].values.size(), 1u);
  EXPECT_TRUE(receiver.spans[0].values.contains("kept"));
}

// A trace point that nobody wants builds none of its fields.
TEST_F(CompressorTrace, FieldsAreBuiltOnlyForAWantedTracePoint) {
  static constexpr std::string_view kFields[] = {"kept"};
  static constexpr trace::SpanInfo kInfo{"probe", trace::kTarget, trace::Level::Debug, kFields};
  int built = 0;
  // Passed as a callable rather than as ready values, so the counter shows how often a trace point
  // really asked for its fields.
  auto fields = [&] {
    ++built;
    return trace::Fields{{"kept", uint64_t{1}}};
  };
  auto emit = [&] {
    // Held in a named variable, the span is still open when the event below is emitted.
    const trace::Span span = trace::span(kInfo, fields);
    trace::event(trace::Level::Debug, fields);
  };
  emit();  // no receiver
  EXPECT_EQ(built, 0);
  {
    // Both trace points are Debug, which is below what this receiver wants.
    RecordingReceiver errors_only(trace::Level::Error);
    emit();
  }
  EXPECT_EQ(built, 0);
  {
    // Here the level would admit everything and the target alone rules the trace points out.
    RecordingReceiver other_target(trace::Level::Trace, "tarnel_file::read::driver");
    emit();
  }
  EXPECT_EQ(built, 0);
  {
    RecordingReceiver everything;
    emit();
    EXPECT_EQ(everything.spans.size(), 1u);
    EXPECT_EQ(everything.events.size(), 1u);
  }
  // One build for the span and one for the event, both from the last emit; the three earlier calls
  // added nothing.
  EXPECT_EQ(built, 2);
}

TEST_F(CompressorTrace, InterestIsDecidedByTargetAndLevel) {
  // The fake promises a ratio of 8, wins as the sole candidate, and then fails when asked to
  // compress.
  Fake<0>::script.kind = Kind::Ratio;
  Fake<0>::script.ratio = 8;
  Fake<0>::script.fail = true;
  const CascadingCompressor compressor(test::fake_list(1));
  {
    RecordingReceiver other_target(trace::Level::Trace, "tarnel_file::read::driver");
    // The error still reaches the caller when no receiver wants the trace. The same compressor is
    // used again below under another receiver, so interest must not stay fixed from this first
    // run.
    EXPECT_FALSE(compressor.compress(varied_u32(2000), exec).ok());
    EXPECT_TRUE(other_target.spans.empty());
    EXPECT_TRUE(other_target.events.empty());
  }
  {
    // A receiver that records errors only is shown the failure and no span.
    RecordingReceiver errors_only(trace::Level::Error);
    EXPECT_FALSE(compressor.compress(varied_u32(2000), exec).ok());
    EXPECT_TRUE(errors_only.spans.empty());
    EXPECT_EQ(errors_only.event_messages(), std::vector<std::string>{"scheme.compress_failed"});
  }
}

TEST_F(CompressorTrace, FailureEventsNameTheSchemeAndTheCascadePosition) {
  struct Case {
    std::string name;
    Kind verdict;  // Ratio: the winner fails; Sample: the sample fails
    // Selects compress_child, entering as child 1 of "tarnel.int.dict", instead of compress at the
    // root.
    bool below_dict_codes;
    std::string message, path;
    uint64_t depth;
  };
  const std::vector<Case> cases = {
      {"winner at the root", Kind::Ratio, false, "scheme.compress_failed", "root", 0},
      {"sample at the root", Kind::Sample, false, "sample.compress_failed", "root", 0},
      {"winner below codes", Kind::Ratio, true, "scheme.compress_failed", "tarnel.int.dict[1]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not once per case, so the script is cleared here before each case
    // sets its own.
    test::reset_fakes();
    Fake<0>::script.kind = c.verdict;
    Fake<0>::script.ratio = 8;
    Fake<0>::script.fail = true;
    const CascadingCompressor compressor(test::fake_list(1));
    // Filtering on Error and on the compressor's target leaves just the failure event, which the
    // count of one below relies on.
    RecordingReceiver receiver(trace::Level::Error, std::string(trace::kTarget));
    const ArrayRef input = varied_u32(2000);
    // The parent is given by name and need not be in the compressor's scheme list. Name and child
    // index form the path "tarnel.int.dict[1]", and one step below the root gives depth 1.
    const TarnelResult<ArrayRef> result =
        c.below_dict_codes ? compressor.compress_child(input, CompressorContext::root(), "tarnel.int.dict", 1, exec)
                           : compressor.compress(input, exec);
    ASSERT_FALSE(result.ok());
    // Stops the test before events[0] could be read from an empty list.
    ASSERT_EQ(receiver.events.size(), 1u);
    const auto& event = receiver.events[0];
    EXPECT_EQ(event.target, "tarnel_compressor::encode");
    EXPECT_EQ(event.level, trace::Level::Error);
    EXPECT_EQ(std::get<std::string>(event.fields.at("message")), c.message);
    EXPECT_EQ(std::get<std::string>(event.fields.at("scheme")), "fake.a");
    EXPECT_EQ(std::get<std::string>(event.fields.at("cascade_path")), c.path);
    EXPECT_EQ(std::get<uint64_t>(event.fields.at("cascade_depth")), c.depth);
    // The event must carry the same error text that the caller receives.
    EXPECT_EQ(std::get<std::string>(event.fields.at("error")), result.error().to_string());
    // Only the winner's failure knows the whole input's size.
    EXPECT_EQ(event.fields.contains("before_nbytes"), c.verdict == Kind::Ratio);
    // 2000 rows of 4 bytes make 8000. The sample case has no such key, so looking it up there
    // would throw.
    if (c.verdict == Kind::Ratio) {
      EXPECT_EQ(std::get<uint64_t>(event.fields.at("before_nbytes")), 8000u);
    }
  }
}

}  // namespace
}  // namespace tarnel::compressor
