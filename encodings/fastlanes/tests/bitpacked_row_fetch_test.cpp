// Rows of a serialized bit-packed array read by parts: only the blocks of the
// rows and the patches are read, the rows equal the whole array's, and
// patches that lie about their indices or lengths give errors.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/proto/encode.hpp>
#include <tarnel/testing/row_fetch_checks.hpp>

#include "fastlanes_test_env.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/bitpacked_plugin.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

constexpr uint64_t kRows = 200'000;

// u32 rows below 64, packed at width 6; with outliers every 97th row (the
// patches) and nulls every 11th when asked.
ArrayRef packed_column(uint64_t n, bool outliers, bool nulls) {
  ExecutionCtx ctx(session());
  std::vector<std::optional<uint32_t>> v(n);
  std::vector<uint32_t> plain(n);
  for (uint64_t i = 0; i < n; ++i) {
    plain[i] = static_cast<uint32_t>(outliers && i % 97 == 0 ? 1000000 + i : i % 64);
    v[i] = nulls && i % 11 == 3 ? std::nullopt : std::optional<uint32_t>(plain[i]);
  }
  const PrimitiveArray values = nulls ? nullable<uint32_t>(v) : prim<uint32_t>(plain);
  return tarnel_expect(bitpack_encode(values, 6, std::nullopt, ctx), "packs");
}

std::vector<uint64_t> scattered(uint64_t n, uint64_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> rows;
  for (uint64_t i = 0; i < count; ++i) rows.push_back(rng() % n);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

TEST(BitPackedRowFetch, ReadsTheBlocksOfTheRowsAndThePatches) {
  const std::vector<uint64_t> random = scattered(kRows, 25, 7);
  const struct {
    const char* name;
    bool outliers;
    bool nulls;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"plain, scattered", false, false, random},
      {"plain with nulls, first and last", false, true, {0, kRows - 1}},
      {"patched rows among them", true, false, {0, 97, 98, 1024 * 97, 150'001, kRows - 1}},
      {"patched, scattered, with nulls", true, true, random},
      {"patched array, no patched row", true, false, {1, 2, 1025, 99'999}},
      {"patched array, no row", true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = packed_column(kRows, c.outliers, c.nulls);
    const test::RowFetchResult got = test::fetch_rows(array, c.rows, session());
    test::expect_rows_of(array, got, c.rows, session());
    const uint64_t region_len = test::serialized_parts(array, session()).region.len();
    // The blocks of a score of rows and the patches (about 2% of the rows),
    // not the column; the validity's bits of the rows lie close enough to be
    // read as one range.
    EXPECT_LT(got.bytes_read * (c.nulls ? 2 : 5), region_len) << got.bytes_read;
    ASSERT_TRUE(got.rows.ok() && got.rows->has_value());
    const std::optional<Patches> patches = BitPackedArray::from_array(**got.rows)->patches();
    if (patches) {
      EXPECT_FALSE(patches->chunk_offsets().has_value());
      EXPECT_LE(patches->num_patches(), c.rows.size());
    }
  }
}

// Scattered rows read the words that hold their bits, not their blocks: at
// most one word and the lane's next one (`lanes` words on) per row, at every
// width, whether values cross words or not (width 16 never does, 52 often).
TEST(BitPackedRowFetch, ReadsTheWordsOfTheRowsNotTheirBlocks) {
  ExecutionCtx ctx(session());
  const auto packed = [&]<class T>(unsigned width) {
    std::vector<T> values(kRows);
    const T mask = width == sizeof(T) * 8 ? static_cast<T>(~T{0}) : static_cast<T>((T{1} << width) - 1);
    for (uint64_t i = 0; i < kRows; ++i) values[i] = static_cast<T>((i * 2654435761u + (i >> 3)) & mask);
    return tarnel_expect(bitpack_encode(prim<T>(values), static_cast<uint8_t>(width), std::nullopt, ctx), "packs");
  };
  const struct {
    const char* name;
    ArrayRef array;
    uint64_t word;  // bytes
    unsigned width;
  } cases[] = {
      {"u8 at 3 bits", packed.operator()<uint8_t>(3), 1, 3},
      {"u16 at 11 bits", packed.operator()<uint16_t>(11), 2, 11},
      {"u32 at 6 bits", packed.operator()<uint32_t>(6), 4, 6},
      {"u32 at 17 bits", packed.operator()<uint32_t>(17), 4, 17},
      {"u32 at 16 bits", packed.operator()<uint32_t>(16), 4, 16},
      {"u64 at 52 bits", packed.operator()<uint64_t>(52), 8, 52},
  };
  // Far enough apart that no two rows' words are read as one range, but two
  // neighbours of one block.
  const std::vector<uint64_t> rows = {0, 1, 16'411, 50'000, 99'999, 150'123, kRows - 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::RowFetchResult got = test::fetch_rows(c.array, rows, session());
    test::expect_rows_of(c.array, got, rows, session());
    const uint64_t block_bytes = uint64_t{c.width} * 128;
    const uint64_t lane_stride = 128;  // 1024 bits of lanes per word row
    EXPECT_LE(got.bytes_read, rows.size() * (lane_stride + c.word)) << got.bytes_read;
    EXPECT_LT(got.bytes_read * 2, rows.size() * block_bytes) << got.bytes_read;
  }
}

// A slice keeps its offset into the first block and its patches' offset.
TEST(BitPackedRowFetch, SlicedPatchedArrays) {
  ExecutionCtx ctx(session());
  const ArrayRef whole = packed_column(20'000, true, true);
  const ArrayRef sliced = *bitpacked_slice(*BitPackedArray::from_array(whole), 1500, 17'000, ctx);
  for (const std::vector<uint64_t>& rows :
       {std::vector<uint64_t>{0, 1, 2, 1995, 2010, 15'499}, scattered(15'500, 40, 3)}) {
    test::expect_rows_of(sliced, test::fetch_rows(sliced, rows, session()), rows, session());
  }
}

// `rows` of `array`'s message with its buffer `index` edited by `edit`.
test::RowFetchResult fetch_edited(const ArrayRef& array, size_t index,
                                  const std::function<void(std::vector<uint8_t>&)>& edit,
                                  const std::vector<uint64_t>& rows) {
  test::MessageEdits edits;
  edits.buffer = [&](size_t i, std::vector<uint8_t>& bytes) {
    if (i == index) edit(bytes);
  };
  const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
  return test::fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(), rows, session());
}

TEST(BitPackedRowFetch, LyingPatchesAreErrors) {
  // Without nulls the buffers are: packed, patch indices, patch values, chunk offsets.
  const ArrayRef array = packed_column(5000, true, false);
  const Patches patches = *BitPackedArray::from_array(array)->patches();
  const size_t width = ptype_byte_width(patches.indices_ptype());
  const std::vector<uint64_t> rows = {0, 97, 3000, 4999};
  const auto put = [&](std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    std::memcpy(bytes.data() + at * width, &value, width);  // little-endian
  };
  const struct {
    const char* name;
    size_t buffer;
    std::function<void(std::vector<uint8_t>&)> edit;
  } cases[] = {
      {"indices out of order", 1, [&](std::vector<uint8_t>& b) { put(b, 0, 200); }},
      {"an index past the rows", 1, [&](std::vector<uint8_t>& b) { put(b, patches.num_patches() - 1, 5000); }},
      {"fewer index bytes than patches", 1, [&](std::vector<uint8_t>& b) { b.erase(b.end() - static_cast<ptrdiff_t>(width), b.end()); }},
      {"fewer value bytes than patches", 2, [&](std::vector<uint8_t>& b) { b.erase(b.end() - 4, b.end()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::RowFetchResult got = fetch_edited(array, c.buffer, c.edit, rows);
    EXPECT_FALSE(got.rows.ok() && got.rows->has_value());
  }
  // More patches claimed than the children hold.
  test::MessageEdits edits;
  edits.metadata = [](size_t index, std::vector<uint8_t>& bytes) {
    if (index != 0) return;
    BitPackedMetadata meta = *BitPackedMetadata::decode(bytes);
    meta.patches->len += 1;
    bytes = proto::encode_to_vec(meta);
  };
  const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
  const test::RowFetchResult got =
      test::fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(), rows, session());
  EXPECT_FALSE(got.rows.ok() && got.rows->has_value());
}

// Chunk offsets that do not point at their chunks' patches: the whole read
// refuses them, and the fetch, which reads them whole, fails alike.
TEST(BitPackedRowFetch, ChunkOffsetsContradictingTheIndicesFailAsTheWholeRead) {
  const ArrayRef array = packed_column(5000, true, false);
  const Patches patches = *BitPackedArray::from_array(array)->patches();
  ASSERT_TRUE(patches.chunk_offsets().has_value());
  const size_t width = ptype_byte_width(patches.chunk_offsets()->dtype().as_ptype());
  const auto add = [&](std::vector<uint8_t>& bytes, size_t at, int64_t delta) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at * width, width);
    value = static_cast<uint64_t>(static_cast<int64_t>(value) + delta);
    std::memcpy(bytes.data() + at * width, &value, width);
  };
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    const char* error;  // the whole read's words, when the fetch gets as far
  } cases[] = {
      {"an entry past its chunk's first patch", [&](std::vector<uint8_t>& b) { add(b, 2, 1); },
       "does not point at its patches"},
      {"an entry before it", [&](std::vector<uint8_t>& b) { add(b, 3, -1); }, "does not point at its patches"},
      {"one entry too few", [&](std::vector<uint8_t>& b) { b.erase(b.end() - static_cast<ptrdiff_t>(width), b.end()); },
       nullptr},
  };
  // Rows of patched and unpatched chunks alike: the offsets are checked whole.
  for (const std::vector<uint64_t>& rows : {std::vector<uint64_t>{0, 97, 3000, 4999}, std::vector<uint64_t>{1, 2}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      test::MessageEdits edits;
      edits.buffer = [&](size_t i, std::vector<uint8_t>& bytes) {
        if (i == 3) c.edit(bytes);
      };
      const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
      const std::optional<std::string> error =
          test::expect_fails_as_the_whole_read(parts, array.dtype(), array.len(), rows, session());
      if (c.error != nullptr) {
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(c.error), std::string::npos) << *error;
      }
    }
  }
}

TEST(BitPackedRowFetch, DamagedBytesAreErrorsNeverStops) {
  const ArrayRef array = packed_column(5000, true, true);
  const std::vector<uint64_t> rows = {0, 97, 98, 2500, 4999};
  test::expect_damage_gives_errors(array, rows, session(), 300);
  test::expect_edited_metadata_gives_errors(array, rows, session(), 40);
}

}  // namespace
}  // namespace tarnel::fastlanes
