#pragma once
// The conformance suite every encoding family runs over its samples. Each
// test builds a sample with the family's session and checks it against its
// canonical form (the sample executed to canonical), which the array
// library's own kernels then answer for:
//   - Registered: every node's encoding is known to the family's session, the
//     root's only through the family;
//   - SerializationRoundTripsByteExact: written, read back equal and written
//     again to the same bytes;
//   - MutatedMessagesGiveErrorsNeverStops: every node's metadata, every buffer
//     and the whole message damaged at random (cut, grown, overwritten, bits
//     flipped); each read gives a value or an error, never a stop or a
//     sanitizer report;
//   - Decode, ScalarAt, Slice, Filter, Take, Compare, Between, MinMax,
//     Aggregates, Casts, ListContains: the rows (or values) the family gives
//     equal those of the canonical form, for tables of ranges (some inside a
//     block), masks, indices (null ones too), the six comparisons and the
//     between bounds against constants of the type (its extremes, the rows'
//     values and their neighbours, values between and outside the rows, the
//     special floats and the sample's own constants), casts to wider,
//     narrower and other-nullability types, sum, null and NaN counts,
//     is-constant, and list-contains over lists of the sample's rows (see
//     kernel_checks.hpp); a test listed in pending_faults.hpp is skipped
//     while its fault lasts;
//   - RowFetch: where every node of the sample has a row-fetch hook, rows
//     read by parts equal the sample's take of them, and damaged fetched
//     bytes or node metadata give errors, never stops.
//
// A family instantiates it in one test file, from its samples header
// (encodings/<family>/tests/<family>_samples.hpp, see encoding_sample.hpp):
//
//     // encodings/sequence/tests/sequence_conformance_test.cpp
//     #include <tarnel/sequence/sequence_plugin.hpp>
//     #include "tarnel/testing/encoding_conformance.hpp"
//     #include "sequence_samples.hpp"
//
//     TARNEL_ENCODING_CONFORMANCE(Sequence, tarnel::add_sequence_session_parts,
//                                 tarnel::sequence::conformance_samples());
//
// The session is the array library's parts plus what the given function
// supplies. The tests are then named
// "tarnel-sequence.Sequence/EncodingConformance.<Test>/<sample name>". Keep
// samples small (tens of rows, a little over one 1,024-row block where the
// sample must cross one): every test walks every row.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/session/session_assembly.hpp"
#include "tarnel/testing/array_message_writer.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"
#include "tarnel/testing/family_session.hpp"
#include "tarnel/testing/kernel_checks.hpp"
#include "tarnel/testing/pending_faults.hpp"
#include "tarnel/testing/row_fetch_checks.hpp"
#include "tarnel/testing/serialized_bytes.hpp"

namespace tarnel::conformance {

using test::SessionParts;

struct ConformanceCase {
  SessionParts parts;
  Sample sample;
};

// GoogleTest shows a case by its sample's name.
inline void PrintTo(const ConformanceCase& c, std::ostream* out) { *out << c.sample.name; }

inline std::vector<ConformanceCase> cases(SessionParts parts, std::vector<Sample> samples) {
  std::vector<ConformanceCase> out;
  for (Sample& s : samples) out.push_back({parts, std::move(s)});
  return out;
}

// The sample's name as a test name: letters, digits and underscores.
inline std::string case_name(const ::testing::TestParamInfo<ConformanceCase>& info) {
  std::string name = info.param.sample.name;
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

// ---- the suite ---------------------------------------------------------------------------

class EncodingConformance : public ::testing::TestWithParam<ConformanceCase> {
 protected:
  EncodingConformance() : session_(test::family_session(GetParam().parts)), ctx_(session_) {}

  // A fresh sample (no statistics cached by an earlier check).
  ArrayRef sample() {
    TarnelResult<ArrayRef> built = GetParam().sample.build(ctx_);
    if (!built.ok()) {
      ADD_FAILURE() << "sample does not build: " << built.error().to_string();
      return ConstantArray::make(Scalar::from_i32(0), 0);
    }
    return std::move(built).value();
  }

  ArrayRef canonical(const ArrayRef& array) {
    TarnelResult<ArrayRef> executed = execute_until_canonical(array, ctx_);
    if (!executed.ok()) {
      ADD_FAILURE() << "does not execute: " << executed.error().to_string();
      return array;
    }
    return std::move(executed).value();
  }

  // A builder of fresh samples, for the kernel checks.
  Fresh fresh() {
    return [this] { return sample(); };
  }

  // A decoded array read in every way a reader might: errors are fine, stops are not.
  void use(const ArrayRef& array) {
    (void)array.validity();
    for (uint64_t i = 0; i < array.len(); ++i) (void)array.scalar_at(i, ctx_);
    (void)execute_until_canonical(array, ctx_);
    if (array.len() >= 2) (void)execute_until_canonical(*array.slice(1, array.len()), ctx_);
    (void)min_max(array, ctx_);
  }

  // The message of `array` with edits, read back with the family's session.
  TarnelResult<ArrayRef> read_edited(const ArrayRef& array, test::MessageEdits edits) {
    const ArraySession& arrays = *session_.get_or_insert_default<ArraySession>();
    test::ArrayMessageWriter writer(arrays, {}, std::move(edits));
    const ByteBuffer message = writer.write(array);
    TN_ASSIGN_OR_RETURN(SerializedArray read, SerializedArray::try_from_buffer(message));
    return read.decode(array.dtype(), array.len(), ReadContext(writer.ids()), session_);
  }

  TarnelSession session_;
  ExecutionCtx ctx_;
};

TEST_P(EncodingConformance, Registered) {
  const ArrayRef array = sample();
  EXPECT_FALSE(array.is_canonical()) << "a family's sample should be of its own encoding";
  EXPECT_FALSE(array_registry(array_library_session()).find(array.encoding_id()).has_value())
      << array.encoding_id() << " is registered without the family";
  DepthFirstArrayIterator nodes(array);
  while (std::optional<ArrayRef> node = nodes.next()) {
    EXPECT_TRUE(array_registry(session_).find(node->encoding_id()).has_value())
        << node->encoding_id() << " is not registered by the family's session";
  }
}

TEST_P(EncodingConformance, SerializationRoundTripsByteExact) {
  const ArrayRef array = sample();
  for (const SerializeOptions& options : {SerializeOptions{0, true}, SerializeOptions{0, false}}) {
    const ArrayContext context;
    TarnelResult<std::vector<ByteBuffer>> parts = array.serialize(context, session_, options);
    ASSERT_TRUE(parts.ok()) << parts.error().to_string();
    const std::vector<uint8_t> bytes = test::flat(*parts);
    TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(test::aligned(bytes));
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    TarnelResult<ArrayRef> decoded = read->decode(array.dtype(), array.len(), ReadContext(context.ids()), session_);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    EXPECT_EQ(decoded->encoding_id(), array.encoding_id());
    EXPECT_TRUE(decoded->array_eq(array, EqPrecision::Value));
    TarnelResult<std::vector<ByteBuffer>> again = decoded->serialize(context, session_, options);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(test::flat(*again), bytes);
  }
}

TEST_P(EncodingConformance, MutatedMessagesGiveErrorsNeverStops) {
  const ArrayRef array = sample();
  const ArraySession& arrays = *session_.get_or_insert_default<ArraySession>();
  test::ArrayMessageWriter plain(arrays);
  const ByteBuffer message = plain.write(array);
  const size_t nodes = plain.node_count();
  const size_t buffers = plain.buffer_count();
  std::mt19937_64 rng(0xc0ffee);
  constexpr int kRoundsPerPart = 48;

  for (size_t target = 0; target < nodes; ++target) {
    for (int round = 0; round < kRoundsPerPart; ++round) {
      test::MessageEdits edits;
      edits.metadata = [&](size_t index, std::vector<uint8_t>& bytes) {
        if (index != target) return;
        if (bytes.empty() || rng() % 4 == 0) bytes.push_back(static_cast<uint8_t>(rng()));
        test::damage(bytes, rng);
      };
      TarnelResult<ArrayRef> decoded = read_edited(array, std::move(edits));
      if (decoded.ok()) use(*decoded);
    }
  }
  for (size_t target = 0; target < buffers; ++target) {
    for (int round = 0; round < kRoundsPerPart; ++round) {
      test::MessageEdits edits;
      edits.buffer = [&](size_t index, std::vector<uint8_t>& bytes) {
        if (index == target) test::damage(bytes, rng);
      };
      TarnelResult<ArrayRef> decoded = read_edited(array, std::move(edits));
      if (decoded.ok()) use(*decoded);
    }
  }
  const std::vector<uint8_t> whole(message.begin(), message.end());
  for (int round = 0; round < 4 * kRoundsPerPart; ++round) {
    std::vector<uint8_t> bytes = whole;
    test::damage(bytes, rng);
    TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(test::aligned(bytes));
    if (!read.ok()) continue;
    TarnelResult<ArrayRef> decoded = read->decode(array.dtype(), array.len(), ReadContext(plain.ids()), session_);
    if (!decoded.ok()) continue;
    EXPECT_EQ(decoded->len(), array.len());
    use(*decoded);
  }
}

TEST_P(EncodingConformance, ScalarAt) {
  const ArrayRef array = sample();
  const ArrayRef expected = canonical(sample());
  for (uint64_t i = 0; i < array.len(); ++i) {
    TarnelResult<Scalar> row = array.scalar_at(i, ctx_);
    ASSERT_TRUE(row.ok()) << "row " << i << ": " << row.error().to_string();
    EXPECT_EQ(*row, *expected.scalar_at(i, ctx_)) << "row " << i;
  }
  EXPECT_FALSE(array.scalar_at(array.len(), ctx_).ok());
}

TEST_P(EncodingConformance, Decode) { TARNEL_EXPECT_NO_DIFFERENCE(check_decode(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Slice) { TARNEL_EXPECT_NO_DIFFERENCE(check_slice(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Filter) { TARNEL_EXPECT_NO_DIFFERENCE(check_filter(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Take) { TARNEL_EXPECT_NO_DIFFERENCE(check_take(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Compare) {
  const ArrayRef expected = canonical(sample());
  TARNEL_EXPECT_NO_DIFFERENCE(check_compare(fresh(), expected, constants_for(expected, GetParam().sample.constants, ctx_), ctx_));
}

TEST_P(EncodingConformance, Between) {
  const ArrayRef expected = canonical(sample());
  TARNEL_EXPECT_NO_DIFFERENCE(check_between(fresh(), expected, constants_for(expected, GetParam().sample.constants, ctx_), ctx_));
}

TEST_P(EncodingConformance, MinMax) {
  const ArrayRef expected = canonical(sample());
  for (const bool skip_nans : {true, false}) {
    const TarnelResult<std::optional<MinMaxResult>> got = min_max(sample(), ctx_, skip_nans);
    const TarnelResult<std::optional<MinMaxResult>> want = min_max(expected, ctx_, skip_nans);
    ASSERT_EQ(got.ok(), want.ok());
    if (!want.ok()) continue;
    ASSERT_EQ(got->has_value(), want->has_value());
    if (!want->has_value()) continue;
    EXPECT_EQ((*got)->min, (*want)->min);
    EXPECT_EQ((*got)->max, (*want)->max);
  }
}

TEST_P(EncodingConformance, Aggregates) { TARNEL_EXPECT_NO_DIFFERENCE(check_aggregates(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Casts) { TARNEL_EXPECT_NO_DIFFERENCE(check_casts(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, ListContains) {
  const ArrayRef expected = canonical(sample());
  TARNEL_EXPECT_NO_DIFFERENCE(
      check_list_contains(fresh(), expected, constants_for(expected, GetParam().sample.constants, ctx_), ctx_));
}

TEST_P(EncodingConformance, RowFetch) {
  const ArrayRef array = sample();
  const uint64_t len = array.len();
  std::vector<std::pair<std::string, std::vector<uint64_t>>> choices{{"none", {}}};
  if (len > 0) {
    std::vector<uint64_t> ends{0}, every_third, sparse;
    if (len > 1) ends.push_back(len - 1);
    std::mt19937_64 rng(len);
    for (uint64_t i = 0; i < len; ++i) {
      if (i % 3 == 1) every_third.push_back(i);
      if (rng() % 5 == 0) sparse.push_back(i);
    }
    choices.emplace_back("first and last", ends);
    choices.emplace_back("every third", every_third);
    choices.emplace_back("sparse", sparse);
  }
  for (const auto& [name, rows] : choices) {
    SCOPED_TRACE(name);
    const test::RowFetchResult got = test::fetch_rows(array, rows, session_);
    ASSERT_TRUE(got.rows.ok()) << got.rows.error().to_string();
    if (!got.rows->has_value()) return;  // a node without a hook: the tree is read whole
    test::expect_rows_of(array, got, rows, session_);
  }
  const std::vector<uint64_t>& rows = choices.back().second;
  if (test::fetch_rows(array, rows, session_).bytes_read > 0) test::expect_damage_gives_errors(array, rows, session_, 48);
  test::expect_edited_metadata_gives_errors(array, rows, session_, 16);
}

}  // namespace tarnel::conformance

// Runs the suite over `samples` (a vector of `conformance::Sample`) in the
// array library's session with the parts `session_parts` supplies.
#define TARNEL_ENCODING_CONFORMANCE(family, session_parts, samples)                                      \
  using ::tarnel::conformance::EncodingConformance;                                                      \
  INSTANTIATE_TEST_SUITE_P(family, EncodingConformance,                                                  \
                           ::testing::ValuesIn(::tarnel::conformance::cases(&session_parts, samples)), \
                           ::tarnel::conformance::case_name)
