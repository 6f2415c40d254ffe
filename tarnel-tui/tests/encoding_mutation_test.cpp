// Hostile array messages for every encoding the program registers: the test
// walks the program session's array registry, so an encoding joins as soon as
// it is registered, and fails until it has a sample here or among the shared
// samples. Each sample (with statistics on its nodes) is serialized, then
// bytes are flipped, cut off or spliced in at random, and the result read,
// decoded, executed and read row by row; its buffers are also moved off their
// alignment. Every outcome must be a value or an error; a stop or a sanitizer
// report fails the whole binary.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/dtype/temporal/timestamp.hpp>
#include <tarnel/bytebool/bytebool.hpp>
#include <tarnel/datetime-parts/datetime_parts.hpp>
#include <tarnel/decimal-byte-parts/decimal_byte_parts.hpp>
#include <tarnel/runend/runend.hpp>
#include <tarnel/sequence/sequence.hpp>
#include <tarnel/zigzag/zigzag.hpp>

#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/testing/array_message_writer.hpp"
#include "tarnel/testing/encoding_samples.hpp"
#include "tarnel/testing/library_ctx.hpp"
#include "tarnel/testing/serialized_bytes.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel {
namespace {

using serde_samples::ints;
using serde_samples::Sample;

// Samples of the encodings that live outside the array library.
std::vector<Sample> encoding_family_samples() {
  using serde_samples::values;
  return {
      {"runend",
       [] { return tarnel_expect(RunEndArray::try_new(values<uint8_t>({2, 5}), ints({7, -1}), 0, 5, test::LibraryCtx()), "runs"); }},
      {"runend sliced with nulls",
       [] {
         const ArrayRef runs = values<int64_t>({4, 9, 0}, serde_samples::bits({true, false, true}));
         return tarnel_expect(RunEndArray::try_new(values<uint32_t>({3, 5, 8}), runs, 1, 6, test::LibraryCtx()), "runs");
       }},
      {"sequence i64",
       [] { return tarnel_expect(SequenceArray::try_new_typed<int64_t>(10, -3, Nullability::NonNullable, 5), "seq"); }},
      {"sequence u8 nullable",
       [] { return tarnel_expect(SequenceArray::try_new_typed<uint8_t>(1, 2, Nullability::Nullable, 4), "seq"); }},
      {"bytebool with nulls",
       [] {
         return bytebool::ByteBoolArray::make(BufferHandle(serde_samples::bytes_of(std::string("\x00\x01\x07", 3))),
                                              serde_samples::bits({true, false, true}));
       }},
      {"zigzag i16", [] { return tarnel_expect(zigzag::zigzag_encode(*PrimitiveArray::from_array(values<int16_t>({-3, 0, 300}))), "zigzag"); }},
      {"decimal byte parts",
       [] { return tarnel_expect(decimal_byte_parts::DecimalBytePartsArray::try_new(ints({-12345, 0, 99}), 7, 2), "parts"); }},
      {"datetime parts with nulls",
       [] {
         const DType dtype = Timestamp::dtype(TimeUnit::Milliseconds, nullptr, Nullability::Nullable);
         const ArrayRef storage = values<int64_t>({-1, 1'700'000'000'123, 86'400'000}, serde_samples::bits({true, true, false}));
         return tarnel_expect(
             datetime_parts::datetime_parts_encode(ExtensionArray::make(dtype.as_extension(), storage), test::LibraryCtx()),
             "parts");
       }},
  };
}

// The program's session, with the experimental patched plug-in and the
// shared samples' extension type added.
TarnelSession program_session_for_samples() {
  TarnelSession session = tui::make_program_session();
  register_array_plugin(session, array_plugin<PatchedPlugin>());
  session.get_or_insert_default<DTypeSession>()->register_plugin(ext_dtype_plugin<serde_test::TagPlugin>());
  return session;
}

// The samples of each registered encoding (by the encoding of their root).
// A registered encoding without one is a failure naming it.
std::vector<Sample> samples_of_registered_encodings(const TarnelSession& session) {
  std::map<Id, std::vector<Sample>> by_encoding;
  std::vector<Sample> all = serde_samples::samples();
  for (Sample& s : encoding_family_samples()) all.push_back(std::move(s));
  for (Sample& s : all) by_encoding[s.build().encoding_id()].push_back(std::move(s));

  std::vector<Sample> chosen;
  for (const Id id : array_registry(session).ids()) {
    auto found = by_encoding.find(id);
    if (found == by_encoding.end()) {
      ADD_FAILURE() << "encoding " << id << " is registered but has no sample: add one to encoding_family_samples()";
      continue;
    }
    for (Sample& s : found->second) chosen.push_back(std::move(s));
    by_encoding.erase(found);
  }
  // A sample of an encoding the program does not register would test nothing.
  for (const auto& [id, unused] : by_encoding) ADD_FAILURE() << "sample of unregistered encoding " << id;
  return chosen;
}

// Exact counts and flags on every node, and bounds where the type has them,
// so that the statistics tables are mutated too.
void attach_statistics(const ArrayRef& root) {
  DepthFirstArrayIterator nodes(root);
  while (std::optional<ArrayRef> node = nodes.next()) {
    StatsSet stats;
    stats.set(Stat::NullCount, StatValue::exact(Scalar::from_u64(0)));
    stats.set(Stat::IsSorted, StatValue::exact(Scalar::from_bool(false)));
    if (node->dtype().is_int() && node->len() > 0) {
      const DType& t = node->dtype();
      stats.set(Stat::Min, StatValue::inexact(Scalar::zero_value(t)));
      stats.set(Stat::Max, StatValue::exact(Scalar::zero_value(t)));
    }
    node->statistics().set_iter(stats);
  }
}

void use(const ArrayRef& array, ExecutionCtx& ctx) {
  (void)array.validity();
  (void)array.statistics().to_owned();
  for (uint64_t i = 0; i < array.len() && i < 64; ++i) (void)array.scalar_at(i, ctx);
  (void)execute_until_canonical(array, ctx);
}

TEST(EncodingMutation, CorruptWrittenMessagesGiveErrorsNeverStops) {
  const TarnelSession session = program_session_for_samples();
  ExecutionCtx ctx(session);
  std::mt19937_64 rng(0x5e7de);
  for (const Sample& sample : samples_of_registered_encodings(session)) {
    SCOPED_TRACE(sample.name);
    const ArrayRef array = sample.build();
    attach_statistics(array);
    const ArrayContext context;
    const SerializeOptions options{static_cast<uint64_t>(rng() % 8), rng() % 2 == 0};
    const std::vector<ByteBuffer> parts = tarnel_expect(array.serialize(context, session, options), "serialize");
    const std::vector<uint8_t> message = test::flat(parts);
    const size_t tail = parts[parts.size() - 2].len() + 4;  // the flatbuffer and its length
    const ReadContext read_context(context.ids());

    size_t decoded_after_mutation = 0;
    for (int round = 0; round < 4000; ++round) {
      std::vector<uint8_t> bytes = message;
      const int edits = 1 + static_cast<int>(rng() % 3);
      const bool in_tail = round % 3 != 0;  // counts, indices and statistics live in the flatbuffer
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t span = in_tail ? std::min(tail, bytes.size()) : bytes.size();
        const size_t at = bytes.size() - span + rng() % span;
        switch (rng() % 6) {
          case 0: bytes.resize(at); break;
          case 1: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
          case 2: bytes[at] = 0xff; break;
          case 3: bytes[at] = 0; break;
          default: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        }
      }
      TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(test::aligned(bytes));
      if (!read.ok()) continue;
      TarnelResult<ArrayRef> decoded = read->decode(array.dtype(), array.len(), read_context, session);
      if (!decoded.ok()) continue;
      EXPECT_EQ(decoded->len(), array.len());
      ++decoded_after_mutation;
      use(*decoded, ctx);
    }
    // Mutations that keep the message readable did reach the reads above.
    EXPECT_GT(decoded_after_mutation, 0u);
  }
}

// A buffer one byte past its alignment: when its descriptor states the
// alignment the reader copies it into place and the array reads back equal;
// when the descriptor claims alignment 1, an encoding that needs more reports
// an error. Neither may stop on a misaligned typed read.
TEST(EncodingMutation, BuffersOffTheirAlignmentAreCopiedOrRefused) {
  const TarnelSession session = program_session_for_samples();
  const ArraySession& arrays = *session.get_or_insert_default<ArraySession>();
  ExecutionCtx ctx(session);
  for (const Sample& sample : samples_of_registered_encodings(session)) {
    SCOPED_TRACE(sample.name);
    const ArrayRef array = sample.build();
    for (const bool claim_byte_alignment : {false, true}) {
      test::ArrayMessageWriter writer(arrays, {.one_byte_off = true, .claim_byte_alignment = claim_byte_alignment});
      const ByteBuffer message = writer.write(array);
      TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(message);
      ASSERT_TRUE(read.ok()) << read.error().to_string();
      TarnelResult<ArrayRef> decoded = read->decode(array.dtype(), array.len(), ReadContext(writer.ids()), session);
      if (!claim_byte_alignment) {
        ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
      }
      if (!decoded.ok()) continue;
      EXPECT_TRUE(decoded->array_eq(array, EqPrecision::Value));
      use(*decoded, ctx);
    }
  }
}

}  // namespace
}  // namespace tarnel
