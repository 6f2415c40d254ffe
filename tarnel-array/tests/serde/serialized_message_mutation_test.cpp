// Corrupted messages written by the array serializer: every registered
// encoding, with statistics on its nodes, is serialized, then bytes are
// flipped, cut off or spliced in at random and the result read, decoded,
// executed and read row by row. Every outcome must be a value or an error; a
// stop or a sanitizer report fails the whole binary.
#include <random>

#include <gtest/gtest.h>

#include "serde/serde_samples.hpp"
#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {
namespace {

using namespace serde_samples;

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

std::vector<uint8_t> bytes_of_parts(const std::vector<ByteBuffer>& parts) {
  std::vector<uint8_t> bytes;
  for (const ByteBuffer& p : parts) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}

TEST(SerializedMessageMutation, CorruptWrittenMessagesGiveErrorsNeverStops) {
  const TarnelSession session = session_with_every_encoding();
  ExecutionCtx ctx(session);
  std::mt19937_64 rng(0x5e7de);
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    const ArrayRef array = sample.build();
    attach_statistics(array);
    const ArrayContext context;
    const SerializeOptions options{static_cast<uint64_t>(rng() % 8), rng() % 2 == 0};
    const std::vector<ByteBuffer> parts = tarnel_expect(array.serialize(context, session, options), "serialize");
    const std::vector<uint8_t> message = bytes_of_parts(parts);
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
      const ByteBuffer mutated =
          BufferMut<uint8_t>::copy_from_aligned(std::span<const uint8_t>(bytes), Alignment(64)).freeze();
      TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(mutated);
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

}  // namespace
}  // namespace tarnel
