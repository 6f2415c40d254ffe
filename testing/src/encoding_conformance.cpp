// The conformance suite's tests (see encoding_conformance.hpp), compiled once
// for every family's test binary.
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
#include "tarnel/testing/encoding_conformance.hpp"
#include "tarnel/testing/encoding_sample.hpp"
#include "tarnel/testing/family_session.hpp"
#include "tarnel/testing/kernel_checks.hpp"
#include "tarnel/testing/pending_faults.hpp"
#include "tarnel/testing/row_fetch_checks.hpp"
#include "tarnel/testing/serialized_bytes.hpp"

namespace tarnel::conformance {

// ctx_ is built from session_, so session_ has to be initialised first, an order set by the member
// declarations.
EncodingConformance::EncodingConformance() : session_(test::family_session(GetParam().parts)), ctx_(session_) {}

// Builds a new array on each call. A failed build marks the test as failed and yields an empty
// constant array, so callers need no error path and loops over its rows do nothing.
ArrayRef EncodingConformance::sample() {
  TarnelResult<ArrayRef> built = GetParam().sample.build(ctx_);
  if (!built.ok()) {
    ADD_FAILURE() << "sample does not build: " << built.error().to_string();
    return ConstantArray::make(Scalar::from_i32(0), 0);
  }
  return std::move(built).value();
}

// On failure the input comes back unchanged, so the caller can go on comparing; the recorded
// failure already fails the test.
ArrayRef EncodingConformance::canonical(const ArrayRef& array) {
  TarnelResult<ArrayRef> executed = execute_until_canonical(array, ctx_);
  if (!executed.ok()) {
    ADD_FAILURE() << "does not execute: " << executed.error().to_string();
    return array;
  }
  return std::move(executed).value();
}

// Hands the checks a builder instead of one shared array, so each call starts from an array no
// earlier operation has touched. The lambda captures this and must not outlive the test object.
Fresh EncodingConformance::fresh() {
  return [this] { return sample(); };
}

// Drives a decoded array through validity, row reads, full execution, a slice and min_max. Results
// are dropped because an array from a damaged message may rightly give errors; what matters is
// that each call returns.
void EncodingConformance::use(const ArrayRef& array) {
  (void)array.validity();
  for (uint64_t i = 0; i < array.len(); ++i) (void)array.scalar_at(i, ctx_);
  (void)execute_until_canonical(array, ctx_);
  // Starting at row 1 exercises a non-zero offset. With two rows the slice is [1, 2), still one
  // row; shorter arrays are left out.
  if (array.len() >= 2) (void)execute_until_canonical(*array.slice(1, array.len()), ctx_);
  (void)min_max(array, ctx_);
}

// Writes the array with the edits applied and decodes it under the original type and length, so
// the edits are the one thing that differs from an ordinary read. A message that does not parse
// returns its error before decoding.
TarnelResult<ArrayRef> EncodingConformance::read_edited(const ArrayRef& array, test::MessageEdits edits) {
  const ArraySession& arrays = *session_.get_or_insert_default<ArraySession>();
  test::ArrayMessageWriter writer(arrays, {}, std::move(edits));
  const ByteBuffer message = writer.write(array);
  TN_ASSIGN_OR_RETURN(SerializedArray read, SerializedArray::try_from_buffer(message));
  return read.decode(array.dtype(), array.len(), ReadContext(writer.ids()), session_);
}

TEST_P(EncodingConformance, Registered) {
  const ArrayRef array = sample();
  EXPECT_FALSE(array.is_canonical()) << "a family's sample should be of its own encoding";
  // If the plain library session already knew the encoding, the lookups below would succeed even
  // when the family's session parts registered nothing.
  EXPECT_FALSE(array_registry(array_library_session()).find(array.encoding_id()).has_value())
      << array.encoding_id() << " is registered without the family";
  DepthFirstArrayIterator nodes(array);
  // Walks the children too, since a sample may nest other encodings that decoding has to look up.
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
    // Reuses the context of the first write, so both writes work with the same encoding ids.
    TarnelResult<std::vector<ByteBuffer>> again = decoded->serialize(context, session_, options);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    // Arrays with equal values can still differ in metadata or buffer layout; comparing bytes
    // catches that.
    EXPECT_EQ(test::flat(*again), bytes);
  }
}

// Damages one node's metadata at a time, then one buffer at a time, then the message as a whole.
// Decoding may fail or succeed; a success is passed to use(), since damage can surface as late as
// the first read. With 3 nodes and 2 buffers that makes 5 * 48 + 4 * 48 = 432 damaged messages.
TEST_P(EncodingConformance, MutatedMessagesGiveErrorsNeverStops) {
  const ArrayRef array = sample();
  const ArraySession& arrays = *session_.get_or_insert_default<ArraySession>();
  // An unedited write comes first, to learn how many nodes and buffers there are to target and to
  // give the last phase its starting bytes.
  test::ArrayMessageWriter plain(arrays);
  const ByteBuffer message = plain.write(array);
  const size_t nodes = plain.node_count();
  const size_t buffers = plain.buffer_count();
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937_64 rng(0xc0ffee);
  constexpr int kRoundsPerPart = 48;

  for (size_t target = 0; target < nodes; ++target) {
    for (int round = 0; round < kRoundsPerPart; ++round) {
      test::MessageEdits edits;
      edits.metadata = [&](size_t index, std::vector<uint8_t>& bytes) {
        if (index != target) return;
        // Empty metadata gets one random byte, so there is something to damage. Metadata that has
        // bytes grows by one in about a quarter of the rounds, which also covers unexpected
        // trailing bytes.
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
    // Each round damages a new copy, so damage does not pile up. Working on the finished message
    // also reaches the bytes around the metadata and buffers, which the earlier phases leave to
    // the writer.
    std::vector<uint8_t> bytes = whole;
    test::damage(bytes, rng);
    TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(test::aligned(bytes));
    if (!read.ok()) continue;
    TarnelResult<ArrayRef> decoded = read->decode(array.dtype(), array.len(), ReadContext(plain.ids()), session_);
    if (!decoded.ok()) continue;
    // The row count comes from the caller, so a damaged message that still decodes must keep it.
    EXPECT_EQ(decoded->len(), array.len());
    use(*decoded);
  }
}

// A stored validity child under a type that admits no nulls would make a
// row valid to one reader and null to another: the rebuild refuses it, in
// the encoding's own words where its checks do, else in the shared ones.
TEST_P(EncodingConformance, AValidityChildUnderANonNullableTypeIsRefused) {
  const ArrayRef array = sample();
  const TarnelResult<Validity> validity = array.validity();
  ASSERT_TRUE(validity.ok()) << validity.error().to_string();
  const ArraySlots& slots = array.slots();
  // Slots can be empty, hence the null test before the pointer comparison. Identity, not equal
  // content, shows that the validity is one of the array's own children.
  const bool stored_as_child = validity->is_array() && std::any_of(slots.begin(), slots.end(), [&](const ArrayRef& slot) {
                                 return slot && slot.ptr_eq(validity->array());
                               });
  if (!stored_as_child) return;  // the sample's nulls, if any, come from elsewhere
  const ArrayContext context;
  const TarnelResult<std::vector<ByteBuffer>> parts = array.serialize(context, session_, SerializeOptions{});
  ASSERT_TRUE(parts.ok()) << parts.error().to_string();
  const TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(test::aligned(test::flat(*parts)));
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  const TarnelResult<ArrayRef> decoded =
      read->decode(array.dtype().as_nonnullable(), array.len(), ReadContext(context.ids()), session_);
  const std::string& own = GetParam().sample.non_nullable_error;
  // A decode that wrongly succeeds turns into "ok", which then shows up in the failure output
  // beside the expected message.
  EXPECT_EQ(decoded.ok() ? "ok" : decoded.error().to_string(),
            own.empty() ? "Invalid argument error: validity " + validity->to_string() +
                              " incompatible with nullability NonNullable"
                        : own);
}

TEST_P(EncodingConformance, ScalarAt) {
  const ArrayRef array = sample();
  // The reference comes from a second sample, so executing it cannot affect the array whose rows
  // are read.
  const ArrayRef expected = canonical(sample());
  for (uint64_t i = 0; i < array.len(); ++i) {
    TarnelResult<Scalar> row = array.scalar_at(i, ctx_);
    ASSERT_TRUE(row.ok()) << "row " << i << ": " << row.error().to_string();
    EXPECT_EQ(*row, *expected.scalar_at(i, ctx_)) << "row " << i;
  }
  // The length is the first index out of range and must give an error; for an empty sample this is
  // the one read made.
  EXPECT_FALSE(array.scalar_at(array.len(), ctx_).ok());
}

// This and the kernel tests below share one shape: the operation runs on newly built encoded
// arrays, and the canonical form of a separate sample serves as the reference.
TEST_P(EncodingConformance, Decode) { TARNEL_EXPECT_NO_DIFFERENCE(check_decode(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Slice) { TARNEL_EXPECT_NO_DIFFERENCE(check_slice(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Filter) { TARNEL_EXPECT_NO_DIFFERENCE(check_filter(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Take) { TARNEL_EXPECT_NO_DIFFERENCE(check_take(fresh(), canonical(sample()), ctx_)); }

TEST_P(EncodingConformance, Compare) {
  const ArrayRef expected = canonical(sample());
  // The constants depend on the reference array as well as on those the sample lists, so expected
  // is built once and passed to both calls.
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
    // An error on both sides counts as agreement, as does an absent result below. Once the two
    // sides are known to match, testing want alone is enough before reading either.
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
  // The empty choice is present even for an array without rows, so choices.back() further down is
  // always valid.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> choices{{"none", {}}};
  if (len > 0) {
    std::vector<uint64_t> ends{0}, every_third, sparse;
    // With a single row, the first and last are the same, and row 0 would be listed twice.
    if (len > 1) ends.push_back(len - 1);
    // Seeding with the length gives a sample the same sparse rows on each run.
    std::mt19937_64 rng(len);
    for (uint64_t i = 0; i < len; ++i) {
      // Eight rows give 1, 4 and 7; a single row gives an empty list, as the sparse draw also may.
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
    // Leaves the whole test, including the damage checks below.
    if (!got.rows->has_value()) return;  // a node without a hook: the tree is read whole
    test::expect_rows_of(array, got, rows, session_);
  }
  // The last choice is the sparse one, or the empty one when the array has no rows.
  const std::vector<uint64_t>& rows = choices.back().second;
  // A fetch that read no bytes has nothing to damage, so this check is skipped then; the metadata
  // check runs either way.
  if (test::fetch_rows(array, rows, session_).bytes_read > 0) test::expect_damage_gives_errors(array, rows, session_, 48);
  test::expect_edited_metadata_gives_errors(array, rows, session_, 16);
}

}  // namespace tarnel::conformance
