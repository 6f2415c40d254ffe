// Rows of a serialized FSST array read by parts: the rows come back equal to
// the whole array's, only their codes are read, and damaged bytes give
// errors, never a stop.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/serde/row_fetch.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/testing/serialized_bytes.hpp>

#include "fsst_test_env.hpp"

namespace tarnel::fsst::testing {
namespace {

struct Message {
  ByteBuffer flatbuffer;
  ByteBuffer region;
};

// Splits the serialized bytes into their two parts: the region first, then the flatbuffer, then
// four bytes with the flatbuffer's length. With 1000 bytes and a stored length of 200, the region
// is 0..796 and the flatbuffer 796..996.
Message message_of(const ArrayRef& array, const ArrayContext& context) {
  const std::vector<uint8_t> bytes = test::flat(*array.serialize(context, session(), SerializeOptions{}));
  uint32_t fb_len = 0;
  // Copied out with memcpy because the length's place depends on what precedes it and need not be
  // aligned.
  std::memcpy(&fb_len, bytes.data() + bytes.size() - 4, 4);
  const size_t region_len = bytes.size() - 4 - fb_len;
  const ByteBuffer all = Buffer<uint8_t>::copy_from(std::span<const uint8_t>(bytes));
  return {all.slice(region_len, region_len + fb_len), all.slice(0, region_len)};
}

// Fetches `rows` by parts from `message`; the bytes read go to `read`.
TarnelResult<std::optional<ArrayRef>> fetch_rows(const Message& message, const ArrayContext& context,
                                                 const DType& dtype, uint64_t len, std::vector<uint64_t> rows,
                                                 uint64_t& read, std::vector<ByteRange>* seen = nullptr) {
  TN_ASSIGN_OR_RETURN(std::optional<RowFetch> fetch,
                      RowFetch::plan(message.flatbuffer, ReadContext(context.ids()), session(), dtype, len, rows));
  // No plan is a success without an array, and `read` then keeps the caller's value; this is why
  // the first test checks has_value apart from ok.
  if (!fetch) return std::optional<ArrayRef>();
  read = 0;
  TN_ASSIGN_OR_RETURN(std::vector<ByteRange> ranges, fetch->next_round());
  // Each round hands back one buffer per range, in the order the ranges were asked for, before the
  // next round is requested. An empty list ends the rounds, and only then is the array built.
  while (!ranges.empty()) {
    std::vector<BufferHandle> bytes;
    for (const ByteRange& r : ranges) {
      bytes.emplace_back(message.region.slice(r.offset, r.offset + r.length));
      read += r.length;
      if (seen != nullptr) seen->push_back(r);
    }
    TN_TRY(fetch->supply(bytes));
    TN_ASSIGN_OR_RETURN(ranges, fetch->next_round());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef built, fetch->build());
  return std::optional<ArrayRef>(std::move(built));
}

Rows numbered_rows(size_t n, bool with_nulls) {
  Rows rows;
  for (size_t i = 0; i < n; ++i) {
    if (with_nulls && i % 7 == 3) {
      rows.emplace_back();
    } else {
      rows.emplace_back("user" + std::to_string(i * 7919 % 100003) + (i % 2 ? "@example.com" : "@mail.example.org"));
    }
  }
  return rows;
}

TEST(FsstRowFetch, ReadsTheTableAndTheCodesOfTheRowsOnly) {
  const struct {
    const char* name;
    size_t len;
    bool with_nulls;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"scattered rows", 40000, false, {3, 4, 20000, 39999}},
      {"rows with nulls", 40000, true, {0, 3, 10, 17, 39998}},
      {"the first and the last", 40000, false, {0, 39999}},
      {"no row", 40000, false, {}},
      {"every row of a small array", 5, true, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows all = numbered_rows(c.len, c.with_nulls);
    const ArrayRef array = compressed(all);
    const ArrayContext context;
    const Message message = message_of(array, context);
    uint64_t read = 0;
    const TarnelResult<std::optional<ArrayRef>> got =
        fetch_rows(message, context, array.dtype(), array.len(), c.rows, read);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    ASSERT_TRUE(got->has_value());
    // The fetched rows must still be FSST encoded, not decompressed on the way.
    EXPECT_TRUE((*got)->is<FSST>());
    Rows expected;
    for (const uint64_t r : c.rows) expected.push_back(all[r]);
    EXPECT_EQ(rows_of(**got), expected);
    // The small array is left out because its fetch asks for every row, which can't cost under a
    // tenth of the codes. `read` counts the bytes of all rounds, not of the codes alone.
    if (c.len > 1000) {
      EXPECT_LT(read * 10, FSSTArray::from_array(array)->codes_bytes().len()) << read;
    }
  }
}

// Damaged bytes among those a fetch reads (offsets, lengths, validity,
// table, codes): an error or some rows, never a stop or a read out of range.
TEST(FsstRowFetch, DamagedBytesAreErrorsNeverStops) {
  const Rows all = numbered_rows(3000, true);
  const ArrayRef array = compressed(all);
  const ArrayContext context;
  const Message message = message_of(array, context);
  // Rows 3 and 2999 are null (both leave 3 when divided by 7), so the fetch meets null and present
  // rows.
  const std::vector<uint64_t> wanted = {1, 2, 3, 1500, 2999};
  uint64_t read = 0;
  std::vector<ByteRange> ranges;
  // An undamaged fetch first records which ranges are read. Damage is then confined to these,
  // since a changed byte elsewhere would not reach the fetch.
  ASSERT_TRUE(fetch_rows(message, context, array.dtype(), array.len(), wanted, read, &ranges).ok());
  std::vector<uint64_t> positions;
  for (const ByteRange& r : ranges) {
    for (uint64_t at = r.offset; at < r.offset + r.length; ++at) positions.push_back(at);
  }
  // Also guards the modulo below, which would divide by zero with no positions.
  ASSERT_FALSE(positions.empty());
  const std::vector<uint8_t> original(message.region.as_slice().begin(), message.region.as_slice().end());
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    // Starts from the original bytes, so damage does not pile up and a failing round depends on
    // its own changes alone.
    std::vector<uint8_t> damaged = original;
    const int flips = 1 + static_cast<int>(rng() % 8);
    // Writes one to eight random bytes; a position may be drawn twice or get its old value back.
    for (int f = 0; f < flips; ++f) damaged[positions[rng() % positions.size()]] = static_cast<uint8_t>(rng());
    const Message broken{message.flatbuffer, Buffer<uint8_t>::copy_from(std::span<const uint8_t>(damaged))};
    const TarnelResult<std::optional<ArrayRef>> got =
        fetch_rows(broken, context, array.dtype(), array.len(), wanted, read);
    // An error is an accepted outcome. When an array does come back it is decoded too, so damaged
    // codes and table entries are used, and the outcome is dropped because either result is
    // allowed.
    if (got.ok() && got->has_value()) {
      ExecutionCtx ctx(session());
      (void)execute_until_canonical(**got, ctx);
    }
  }
}

}  // namespace
}  // namespace tarnel::fsst::testing
