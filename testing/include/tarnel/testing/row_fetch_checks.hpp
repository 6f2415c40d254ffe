#pragma once
// Rows of a serialized array read by parts (`RowFetch`) as the flat reader
// reads them, for the tests of every encoding's row-fetch hook: the rows
// must equal those the whole array gives for the same indices, and damaged
// bytes among those read give errors or rows, never a stop.

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/serde/row_fetch.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/testing/array_message_writer.hpp"
#include "tarnel/testing/serialized_bytes.hpp"

namespace tarnel::test {

// A serialized array cut as a reader meets it: the flatbuffer, the data
// region before it and the encodings the flatbuffer's indices name.
struct SplitMessage {
  ByteBuffer flatbuffer;
  std::vector<uint8_t> region;
  std::vector<Id> ids;
};

// A whole message (data region, flatbuffer, its u32 length) cut in two.
inline SplitMessage split_bytes(std::span<const uint8_t> bytes, std::vector<Id> ids) {
  uint32_t fb_len = 0;
  std::memcpy(&fb_len, bytes.data() + bytes.size() - 4, 4);
  const size_t region_len = bytes.size() - 4 - fb_len;
  return {aligned(std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(region_len), bytes.end() - 4)),
          std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(region_len)), std::move(ids)};
}

inline SplitMessage split_message(const ArrayRef& array, const TarnelSession& session) {
  const ArrayContext context;
  TarnelResult<std::vector<ByteBuffer>> parts = array.serialize(context, session, SerializeOptions{});
  if (!parts.ok()) {
    ADD_FAILURE() << "does not serialize: " << parts.error().to_string();
    return {};
  }
  return split_bytes(flat(*parts), context.ids());
}

struct FetchedRows {
  ArrayRef array;
  uint64_t bytes_read = 0;
  uint64_t region_len = 0;
  std::vector<ByteRange> ranges;  // every range read, round after round
};

// `rows` of the array `message` holds, read by parts; none when a node of
// its tree has no hook.
inline TarnelResult<std::optional<FetchedRows>> fetch_rows(const SplitMessage& message, const TarnelSession& session,
                                                           const DType& dtype, uint64_t len,
                                                           std::vector<uint64_t> rows) {
  TN_ASSIGN_OR_RETURN(std::optional<RowFetch> fetch,
                      RowFetch::plan(message.flatbuffer, ReadContext(message.ids), session, dtype, len,
                                     std::move(rows)));
  if (!fetch) return std::optional<FetchedRows>();
  FetchedRows out;
  out.region_len = fetch->region_len();
  TN_ASSIGN_OR_RETURN(std::vector<ByteRange> ranges, fetch->next_round());
  while (!ranges.empty()) {
    std::vector<BufferHandle> bytes;
    for (const ByteRange& r : ranges) {
      if (r.offset > message.region.size() || r.length > message.region.size() - r.offset) {
        return TarnelError::other("A range past the region was asked for");
      }
      const auto from = message.region.begin() + static_cast<ptrdiff_t>(r.offset);
      bytes.emplace_back(aligned(std::vector<uint8_t>(from, from + static_cast<ptrdiff_t>(r.length))));
      out.bytes_read += r.length;
      out.ranges.push_back(r);
    }
    TN_TRY(fetch->supply(bytes));
    TN_ASSIGN_OR_RETURN(ranges, fetch->next_round());
  }
  TN_ASSIGN_OR_RETURN(out.array, fetch->build());
  return std::optional<FetchedRows>(std::move(out));
}

// Fetches `rows` of `array` by parts and checks them against the whole
// array's take of the same rows, row by row; none when the tree cannot be
// fetched by parts (or on a failure, reported).
inline std::optional<FetchedRows> expect_fetch_matches_take(const ArrayRef& array, const std::vector<uint64_t>& rows,
                                                            const TarnelSession& session) {
  const SplitMessage message = split_message(array, session);
  TarnelResult<std::optional<FetchedRows>> fetched = fetch_rows(message, session, array.dtype(), array.len(), rows);
  if (!fetched.ok()) {
    ADD_FAILURE() << "fetch failed: " << fetched.error().to_string();
    return std::nullopt;
  }
  if (!fetched->has_value()) return std::nullopt;
  const FetchedRows& got = **fetched;
  EXPECT_EQ(got.array.encoding_id(), array.encoding_id());
  EXPECT_EQ(got.array.dtype(), array.dtype());
  ExecutionCtx ctx(session);
  const ArrayRef indices = PrimitiveArray::from_values<uint64_t>(std::span<const uint64_t>(rows),
                                                                 Validity::non_nullable())
                               .into_array();
  TarnelResult<ArrayRef> taken = array.take(indices);
  if (!taken.ok()) {
    ADD_FAILURE() << "take failed: " << taken.error().to_string();
    return std::nullopt;
  }
  TarnelResult<ArrayRef> want = execute_until_canonical(*taken, ctx);
  TarnelResult<ArrayRef> have = execute_until_canonical(got.array, ctx);
  if (!want.ok() || !have.ok()) {
    ADD_FAILURE() << "does not execute: " << (want.ok() ? have.error() : want.error()).to_string();
    return std::nullopt;
  }
  EXPECT_EQ(have->len(), rows.size());
  for (uint64_t i = 0; i < rows.size() && i < have->len(); ++i) {
    TarnelResult<Scalar> row = have->scalar_at(i, ctx);
    if (!row.ok()) {
      ADD_FAILURE() << "row " << rows[i] << ": " << row.error().to_string();
      continue;
    }
    EXPECT_EQ(*row, *want->scalar_at(i, ctx)) << "row " << rows[i];
  }
  return got;
}

// Damage, at random, the bytes a fetch of `rows` reads (cut them short,
// overwrite them, flip bits): each fetch ends in an error or in rows that
// can be executed, never in a stop or a sanitizer report.
inline void expect_damaged_fetches_never_stop(const ArrayRef& array, const std::vector<uint64_t>& rows,
                                              const TarnelSession& session, int rounds) {
  const SplitMessage message = split_message(array, session);
  TarnelResult<std::optional<FetchedRows>> clean = fetch_rows(message, session, array.dtype(), array.len(), rows);
  ASSERT_TRUE(clean.ok()) << clean.error().to_string();
  if (!clean->has_value()) return;
  std::vector<uint64_t> positions;
  for (const ByteRange& r : (*clean)->ranges) {
    for (uint64_t at = r.offset; at < r.offset + r.length; ++at) positions.push_back(at);
  }
  if (positions.empty()) return;
  std::mt19937_64 rng(array.len() * 31 + rows.size());
  ExecutionCtx ctx(session);
  for (int round = 0; round < rounds; ++round) {
    SplitMessage damaged = message;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const uint64_t at = positions[rng() % positions.size()];
      switch (rng() % 3) {
        case 0: damaged.region[at] = 0xff; break;
        case 1: damaged.region[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        default: damaged.region[at] = static_cast<uint8_t>(rng()); break;
      }
    }
    // A region cut short: the fetch must notice, not read past it.
    if (rng() % 8 == 0) damaged.region.resize(positions[rng() % positions.size()]);
    TarnelResult<std::optional<FetchedRows>> got = fetch_rows(damaged, session, array.dtype(), array.len(), rows);
    if (got.ok() && got->has_value()) {
      TarnelResult<ArrayRef> executed = execute_until_canonical((*got)->array, ctx);
      if (executed.ok()) {
        for (uint64_t i = 0; i < executed->len(); ++i) (void)executed->scalar_at(i, ctx);
      }
    }
  }
}

// Damage, at random, the metadata of each node (lengths of children it
// claims, types it names) and fetch `rows`: errors or rows, never a stop.
inline void expect_edited_metadata_never_stops(const ArrayRef& array, const std::vector<uint64_t>& rows,
                                               const TarnelSession& session, int rounds_per_node) {
  const ArraySession& arrays = *session.get_or_insert_default<ArraySession>();
  ArrayMessageWriter plain(arrays);
  (void)plain.write(array);
  std::mt19937_64 rng(array.len() * 17 + rows.size());
  ExecutionCtx ctx(session);
  for (size_t target = 0; target < plain.node_count(); ++target) {
    for (int round = 0; round < rounds_per_node; ++round) {
      MessageEdits edits;
      edits.metadata = [&](size_t index, std::vector<uint8_t>& bytes) {
        if (index != target) return;
        if (bytes.empty() || rng() % 4 == 0) bytes.push_back(static_cast<uint8_t>(rng()));
        damage(bytes, rng);
      };
      ArrayMessageWriter writer(arrays, {}, std::move(edits));
      const ByteBuffer message = writer.write(array);
      const SplitMessage split = split_bytes(message.as_slice(), writer.ids());
      TarnelResult<std::optional<FetchedRows>> got = fetch_rows(split, session, array.dtype(), array.len(), rows);
      if (got.ok() && got->has_value()) (void)execute_until_canonical((*got)->array, ctx);
    }
  }
}

}  // namespace tarnel::test
