#pragma once
// Row fetches as the encodings' tests check them: an array serialized into
// its tree and its data region, some rows of it read by parts (`RowFetch`)
// from that region, and the rows compared with the whole array's; and random
// damage to the bytes a fetch reads or to the nodes' metadata, which must
// give errors, never stops.
//
//     const RowFetchResult got = test::fetch_rows(array, {0, 17, 99}, session);
//     test::expect_rows_of(array, got, {0, 17, 99}, session);

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/serde/row_fetch.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/testing/array_message_writer.hpp"
#include "tarnel/testing/serialized_bytes.hpp"

namespace tarnel::test {

// A serialized array: its tree (flatbuffer), its data region and the
// encodings the tree's indices name.
struct SerializedParts {
  std::vector<Id> ids;
  ByteBuffer tree;
  ByteBuffer region;
};

// A whole message (data region, tree, the tree's u32 length) cut in two.
inline SerializedParts message_parts(std::span<const uint8_t> bytes, std::vector<Id> ids) {
  uint32_t tree_len = 0;
  std::memcpy(&tree_len, bytes.data() + bytes.size() - 4, 4);
  const size_t region_len = bytes.size() - 4 - tree_len;
  const ByteBuffer all = Buffer<uint8_t>::copy_from(bytes);
  return {std::move(ids), all.slice(region_len, region_len + tree_len), all.slice(0, region_len)};
}

inline SerializedParts serialized_parts(const ArrayRef& array, const TarnelSession& session) {
  const ArrayContext context;
  TarnelResult<std::vector<ByteBuffer>> written = array.serialize(context, session, SerializeOptions{});
  if (!written.ok()) {
    ADD_FAILURE() << written.error().to_string();
    return {};
  }
  const std::vector<uint8_t> bytes = flat(*written);
  return message_parts(bytes, context.ids());
}

// The message of `array` as the plain test writer writes it, with `edits`
// (a node's metadata, a buffer), cut in two.
inline SerializedParts edited_parts(const ArrayRef& array, const TarnelSession& session, MessageEdits edits) {
  ArrayMessageWriter writer(*session.get_or_insert_default<ArraySession>(), {}, std::move(edits));
  const ByteBuffer message = writer.write(array);
  return message_parts(message.as_slice(), writer.ids());
}

struct RowFetchResult {
  TarnelResult<std::optional<ArrayRef>> rows;  // none: the tree is read whole
  uint64_t bytes_read = 0;
  size_t rounds = 0;
  std::vector<ByteRange> ranges;  // every range read
};

// `rows` of the serialized array read by parts from `region`.
inline RowFetchResult fetch_serialized_rows(const SerializedParts& parts, const ByteBuffer& region, const DType& dtype,
                                            uint64_t len, std::vector<uint64_t> rows, const TarnelSession& session) {
  RowFetchResult result{std::optional<ArrayRef>(), 0, 0, {}};
  result.rows = [&]() -> TarnelResult<std::optional<ArrayRef>> {
    TN_ASSIGN_OR_RETURN(std::optional<RowFetch> fetch, RowFetch::plan(parts.tree, ReadContext(parts.ids),
                                                                      session, dtype, len, std::move(rows)));
    if (!fetch) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(std::vector<ByteRange> ranges, fetch->next_round());
    while (!ranges.empty()) {
      ++result.rounds;
      std::vector<BufferHandle> bytes;
      for (const ByteRange& r : ranges) {
        if (r.offset + r.length > region.len()) return TarnelError::other("range past the region");
        bytes.emplace_back(region.slice(r.offset, r.offset + r.length));
        result.bytes_read += r.length;
        result.ranges.push_back(r);
      }
      TN_TRY(fetch->supply(bytes));
      TN_ASSIGN_OR_RETURN(ranges, fetch->next_round());
    }
    TN_ASSIGN_OR_RETURN(ArrayRef built, fetch->build());
    return std::optional<ArrayRef>(std::move(built));
  }();
  return result;
}

// The serialized array read whole, as a reader without a row fetch reads it.
inline TarnelResult<ArrayRef> read_whole(const SerializedParts& parts, const DType& dtype, uint64_t len,
                                         const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(SerializedArray read, SerializedArray::split_buffers(parts.tree, BufferHandle(parts.region)));
  TN_ASSIGN_OR_RETURN(ArrayRef array, read.decode(dtype, len, ReadContext(parts.ids), session));
  ExecutionCtx ctx(session);
  return execute_until_canonical(array, ctx);
}

// A node the whole read refuses gives no rows by parts either: an error, or
// declined (then read whole, which reports it). The error, when there is
// one; none when declined.
inline std::optional<std::string> expect_fails_as_the_whole_read(const SerializedParts& parts, const DType& dtype,
                                                                  uint64_t len, std::vector<uint64_t> rows,
                                                                  const TarnelSession& session) {
  const TarnelResult<ArrayRef> whole = read_whole(parts, dtype, len, session);
  EXPECT_FALSE(whole.ok()) << "the whole read accepts it";
  const RowFetchResult got = fetch_serialized_rows(parts, parts.region, dtype, len, std::move(rows), session);
  if (got.rows.ok()) {
    EXPECT_FALSE(got.rows->has_value()) << "read by parts; the whole read says "
                                        << (whole.ok() ? "nothing" : whole.error().to_string());
    return std::nullopt;
  }
  return got.rows.error().to_string();
}

inline RowFetchResult fetch_rows(const ArrayRef& array, std::vector<uint64_t> rows, const TarnelSession& session) {
  const SerializedParts parts = serialized_parts(array, session);
  return fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(), std::move(rows), session);
}

// The fetch read by parts and gave exactly the rows `rows` of `array`.
inline void expect_rows_of(const ArrayRef& array, const RowFetchResult& got, const std::vector<uint64_t>& rows,
                           const TarnelSession& session) {
  ASSERT_TRUE(got.rows.ok()) << got.rows.error().to_string();
  ASSERT_TRUE(got.rows->has_value()) << "read whole";
  const ArrayRef& fetched = **got.rows;
  ASSERT_EQ(fetched.len(), rows.size());
  ASSERT_EQ(fetched.dtype(), array.dtype());
  ExecutionCtx ctx(session);
  for (size_t i = 0; i < rows.size(); ++i) {
    TarnelResult<Scalar> want = array.scalar_at(rows[i], ctx);
    TarnelResult<Scalar> have = fetched.scalar_at(i, ctx);
    ASSERT_TRUE(want.ok() && have.ok()) << "row " << rows[i];
    EXPECT_EQ(*have, *want) << "row " << rows[i] << ": " << have->to_string() << " vs " << want->to_string();
  }
  // What the rows rebuild as must also execute as their values do: as the
  // whole array's take of the same rows.
  TarnelResult<ArrayRef> canonical = execute_until_canonical(fetched, ctx);
  ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
  const ArrayRef indices =
      PrimitiveArray::from_values<uint64_t>(std::span<const uint64_t>(rows), Validity::non_nullable()).into_array();
  TarnelResult<ArrayRef> taken = array.take(indices);
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  TarnelResult<ArrayRef> expected = execute_until_canonical(*taken, ctx);
  ASSERT_TRUE(expected.ok()) << expected.error().to_string();
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(*canonical->scalar_at(i, ctx), *expected->scalar_at(i, ctx)) << "row " << rows[i] << " executed";
  }
}

// `count` distinct sorted rows below `len`, always with the first and the last.
inline std::vector<uint64_t> scattered_rows(uint64_t len, size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> rows{0, len - 1};
  for (size_t i = 0; i < count; ++i) rows.push_back(rng() % len);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Fetches `rows` from randomly damaged copies of the bytes the fetch reads:
// each gives rows or an error, never a stop or a sanitizer report; rows that
// come back execute or fail cleanly.
inline void expect_damage_gives_errors(const ArrayRef& array, const std::vector<uint64_t>& rows,
                                       const TarnelSession& session, int rounds = 300) {
  const SerializedParts parts = serialized_parts(array, session);
  const RowFetchResult clean = fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(), rows, session);
  ASSERT_TRUE(clean.rows.ok() && clean.rows->has_value());
  std::vector<uint64_t> positions;
  for (const ByteRange& r : clean.ranges) {
    for (uint64_t at = r.offset; at < r.offset + r.length; ++at) positions.push_back(at);
  }
  ASSERT_FALSE(positions.empty());
  const std::vector<uint8_t> original(parts.region.as_slice().begin(), parts.region.as_slice().end());
  std::mt19937_64 rng(11);
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> damaged = original;
    for (int f = 0, flips = 1 + static_cast<int>(rng() % 8); f < flips; ++f) {
      damaged[positions[rng() % positions.size()]] = static_cast<uint8_t>(rng());
    }
    // A region cut short: the fetch must notice, not read past it.
    if (rng() % 8 == 0) damaged.resize(positions[rng() % positions.size()]);
    const ByteBuffer region = Buffer<uint8_t>::copy_from(std::span<const uint8_t>(damaged));
    const RowFetchResult got = fetch_serialized_rows(parts, region, array.dtype(), array.len(), rows, session);
    if (got.rows.ok() && got.rows->has_value()) {
      ExecutionCtx ctx(session);
      (void)execute_until_canonical(**got.rows, ctx);
    }
  }
}

// Damage, at random, the metadata of each node (the lengths of children it
// claims, the types it names) and fetch `rows`: errors or rows, never a stop.
inline void expect_edited_metadata_gives_errors(const ArrayRef& array, const std::vector<uint64_t>& rows,
                                                const TarnelSession& session, int rounds_per_node = 40) {
  ArrayMessageWriter plain(*session.get_or_insert_default<ArraySession>());
  (void)plain.write(array);
  std::mt19937_64 rng(17);
  ExecutionCtx ctx(session);
  for (size_t target = 0; target < plain.node_count(); ++target) {
    for (int round = 0; round < rounds_per_node; ++round) {
      MessageEdits edits;
      edits.metadata = [&](size_t index, std::vector<uint8_t>& bytes) {
        if (index != target) return;
        if (bytes.empty() || rng() % 4 == 0) bytes.push_back(static_cast<uint8_t>(rng()));
        damage(bytes, rng);
      };
      const SerializedParts parts = edited_parts(array, session, std::move(edits));
      const RowFetchResult got = fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(), rows, session);
      if (got.rows.ok() && got.rows->has_value()) (void)execute_until_canonical(**got.rows, ctx);
    }
  }
}

}  // namespace tarnel::test
