// Hostile array messages for every encoding the program registers: the test
// walks the program session's array registry, so an encoding joins as soon as
// it is registered, and fails until it has a sample among the shared samples
// or its family's conformance samples. Each sample (with statistics on its nodes) is serialized, then
// bytes are flipped, cut off or spliced in at random, and the result read,
// decoded, executed and read row by row; its buffers are also moved off their
// alignment. Every outcome must be a value or an error; a stop or a sanitizer
// report fails the whole binary.
#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <tarnel/encodings/family_samples.hpp>

#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/testing/array_message_writer.hpp"
#include "tarnel/testing/encoding_samples.hpp"
#include "tarnel/testing/serialized_bytes.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel {
namespace {

using serde_samples::Sample;

// The families' conformance samples, built in the program's session.
std::vector<Sample> family_samples(const TarnelSession& session) {
  std::vector<Sample> out;
  for (conformance::Sample& s : encoding_family_samples()) {
    out.push_back({s.name, [session, build = std::move(s.build)] {
                     ExecutionCtx ctx(session);
                     return tarnel_expect(build(ctx), "family sample");
                   }});
  }
  return out;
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
  for (Sample& s : family_samples(session)) all.push_back(std::move(s));
  for (Sample& s : all) by_encoding[s.build().encoding_id()].push_back(std::move(s));

  std::vector<Sample> chosen;
  for (const Id id : array_registry(session).ids()) {
    auto found = by_encoding.find(id);
    if (found == by_encoding.end()) {
      ADD_FAILURE() << "encoding " << id << " is registered but has no sample: add one to its family's conformance samples";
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

// What leaves for Arrow is read there without checks (DuckDB trusts it):
// whatever an export hands over must pass the checks of an import.
void export_and_import(const ArrayRef& array, const std::optional<arrow::DataType>& type, ExecutionCtx& ctx) {
  const ArrowSession& arrow_session = *ctx.session().get_or_insert_default<ArrowSession>();
  const std::optional<arrow::Field> target =
      type ? std::optional(arrow::Field("", *type, array.dtype().is_nullable())) : std::nullopt;
  TarnelResult<arrow::ExportedArray> exported = to_arrow(arrow_session, array, target, ctx);
  if (!exported.ok()) return;
  const arrow::DataType exported_type = exported->data_type;
  ArrowArray c{};
  ASSERT_TRUE(std::move(*exported).into_c(&c).ok());
  TarnelResult<arrow::ImportedArray> imported = arrow::import_array(&c, exported_type);
  ASSERT_TRUE(imported.ok()) << imported.error().to_string();
  TarnelResult<ArrayRef> back = from_arrow(*imported, array.dtype().is_nullable());
  ASSERT_TRUE(back.ok()) << exported_type.to_string() << ": " << back.error().to_string();
  EXPECT_EQ(back->len(), array.len());
}

void use(const ArrayRef& array, ExecutionCtx& ctx) {
  (void)array.validity();
  (void)array.statistics().to_owned();
  for (uint64_t i = 0; i < array.len() && i < 64; ++i) (void)array.scalar_at(i, ctx);
  (void)execute_until_canonical(array, ctx);
  export_and_import(array, std::nullopt, ctx);
  // A dictionary leaves with its codes, as the SQL scan hands it over.
  if (TarnelResult<arrow::DataType> plain = preferred_arrow_type(array); plain.ok()) {
    if (std::optional<arrow::DataType> dictionary = dictionary_arrow_type(array, *plain)) {
      export_and_import(array, dictionary, ctx);
    }
  }
}

// The samples in four shares, each a test of its own: the debug build with
// the sanitizers mutates them some fifty times slower than the release build.
constexpr size_t kShares = 4;

class EncodingMutationShares : public ::testing::TestWithParam<size_t> {};

TEST_P(EncodingMutationShares, CorruptWrittenMessagesGiveErrorsNeverStops) {
  const TarnelSession session = program_session_for_samples();
  ExecutionCtx ctx(session);
  const std::vector<Sample> samples = samples_of_registered_encodings(session);
  for (size_t index = GetParam(); index < samples.size(); index += kShares) {
    const Sample& sample = samples[index];
    SCOPED_TRACE(sample.name);
    // Each sample's own mutations, whichever share it falls in.
    std::mt19937_64 rng(0x5e7de + index);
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

INSTANTIATE_TEST_SUITE_P(Samples, EncodingMutationShares, ::testing::Range<size_t>(0, kShares));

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
