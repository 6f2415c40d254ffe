// Compression into frames and decompression of windows: the frame layout,
// round trips of strings and numbers with nulls, the frames a window reads,
// dictionaries, and frames that disagree with their metadata.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>

#include "zstd_decompress.hpp"
#include "zstd_test_env.hpp"

namespace tarnel::zstd {
namespace {

using namespace testing;

// Compresses small arrays through the helpers of the test environment and checks both the stored
// layout and the rows read back. Some tests go through the whole path by decoding an array or a
// slice of it, while others call select_frames, decompress_frames, rebuild_views or decompress
// directly to see results that the full path hides. The error tests edit a copy of sound data and
// look for a piece of the message, which shows which check stopped it.
std::vector<uint64_t> frame_counts(const ArrayRef& array) {
  std::vector<uint64_t> out;
  for (const auto& frame : array.data<Zstd>().metadata.frames) out.push_back(frame.n_values);
  return out;
}

// 7919 and 1000 share no factor, so the strings repeat only after 1000 rows: the numbers start 0,
// 919, 838, and 4000 rows hold each string four times.
Strings numbered(size_t n) {
  Strings out;
  for (size_t i = 0; i < n; ++i) out.emplace_back("value " + std::to_string(i * 7919 % 1000));
  return out;
}

// 20000 values in frames of 8192 give two full frames and a rest of 3616. A limit of 0 means one
// frame for everything, yet without a valid value there is no frame at all, even then.
TEST(ZstdCompress, CutsValidValuesIntoFrames) {
  const struct {
    const char* name;
    ArrayRef input;
    uint64_t per_frame;
    std::vector<uint64_t> counts;
  } cases[] = {
      {"three frames", strings(numbered(20000)), 8192, {8192, 8192, 3616}},
      {"one frame when 0", strings(numbered(20000)), 0, {20000}},
      {"empty", strings({}), 8192, {}},
      {"empty and 0", strings({}), 0, {}},
      {"nulls take no room", strings({"a", std::nullopt, "b", std::nullopt, "c"}), 8192, {3}},
      {"all null", strings({std::nullopt, std::nullopt}), 8192, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = compress_strings(c.input, c.per_frame);
    EXPECT_EQ(frame_counts(array), c.counts);
    EXPECT_EQ(array.len(), c.input.len());
    EXPECT_EQ(array.dtype(), c.input.dtype());
    // Neither a single frame nor three are enough for a dictionary here.
    EXPECT_FALSE(array.data<Zstd>().dictionary.has_value());
  }
}

TEST(ZstdCompress, StringsRoundTrip) {
  const std::string long_value(40, 'x');
  // Twelve bytes is the longest string that a view of the Arrow layout holds inline, so the 12 and
  // 13 byte values test both sides of that limit, next to an empty string and nulls.
  const Strings rows = {"", "twelve bytes", "thirteen byte", std::nullopt, long_value, "a", std::nullopt};
  // The five valid values fall into one frame for 0 and 8192, five for 1, three for 2 and two for
  // 3, so frame borders land in different places.
  for (uint64_t per_frame : {0u, 1u, 2u, 3u, 8192u}) {
    SCOPED_TRACE(per_frame);
    const ArrayRef array = compress_strings(strings(rows), per_frame);
    EXPECT_EQ(string_rows(array), rows);
    EXPECT_EQ(string_rows(decoded(array)), rows);
  }
  const Strings binary = {"\x01\x02", "", "bytes of a binary column"};
  EXPECT_EQ(string_rows(compress_strings(strings(binary, DType::binary(Nullability::NonNullable)), 2)), binary);
}

TEST(ZstdCompress, GathersLengthPrefixedValues) {
  // One frame: its bytes are the valid values, each after its 4-byte length.
  const ArrayRef array = compress_strings(strings({"ab", std::nullopt, ""}), 0);
  const ZstdData& data = array.data<Zstd>();
  ASSERT_EQ(data.metadata.frames.size(), 1u);
  // "ab" takes 4 + 2 bytes and the empty string 4 + 0; the null adds nothing, not even a length.
  EXPECT_EQ(data.metadata.frames[0].uncompressed_size, 4u + 2u + 4u);
  // The upper rank is 2 and not 3 because ranks count only the valid values.
  const FrameSelection all = *select_frames(data, 1, 0, 2);
  const ByteBuffer bytes = *decompress_frames(data, all, 1);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
            (std::vector<uint8_t>{2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}));
}

TEST(ZstdCompress, NumbersRoundTrip) {
  // The four valid values make two frames, 5 and -7 in the first, 1 << 30 and 0 in the second, so
  // nulls have to be put back around values from both.
  const std::vector<std::optional<int32_t>> values = {5, std::nullopt, -7, 1 << 30, std::nullopt, 0};
  const ArrayRef array = compress_ints(nullable<int32_t>(values), 2);
  EXPECT_EQ(int_rows(array), (Ints{5, std::nullopt, -7, 1 << 30, std::nullopt, 0}));
  EXPECT_EQ(int_rows(decoded(array)), int_rows(array));
}

// 4000 rows in frames of 575 make seven frames, six full ones and one of 550, while frames of 500
// make exactly eight. The two cases thus stand on either side of the limit.
TEST(ZstdCompress, TrainsADictionaryFromEightFrames) {
  const Strings rows = numbered(4000);
  for (const auto& [per_frame, expect_dictionary] : {std::pair{575, false}, std::pair{500, true}}) {
    SCOPED_TRACE(per_frame);
    // Lays the values out by hand as compress_values takes them: each string after its 4-byte
    // length, with starts holding the position of each length.
    std::string bytes;
    std::vector<uint64_t> starts;
    for (const auto& row : rows) {
      starts.push_back(bytes.size());
      const uint32_t len = static_cast<uint32_t>(row->size());
      bytes.append(reinterpret_cast<const char*>(&len), 4);
      bytes += *row;
    }
    const ByteBuffer values = Buffer<uint8_t>::copy_from(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    const TarnelResult<ZstdData> data = compress_values(values, starts, 3, per_frame, true, rows.size());
    ASSERT_TRUE(data.ok()) << data.error().to_string();
    EXPECT_EQ(data->dictionary.has_value(), expect_dictionary);
    if (data->dictionary) {
      // The recorded size has to be right because a non-zero value is what tells a reader that the
      // first buffer is a dictionary.
      EXPECT_EQ(data->metadata.dictionary_size, data->dictionary->len());
    }
    const ArrayRef array = *ZstdArray::try_new(DType::utf8(Nullability::NonNullable), *data, Validity::non_nullable());
    EXPECT_EQ(string_rows(decoded(array)), rows);
    // The last ten rows lie within the last frame in both cases, so with a dictionary this
    // decompresses a later frame without the ones before it.
    EXPECT_EQ(string_rows(*array.slice(3990, 4000)), Strings(rows.end() - 10, rows.end()));
  }
}

TEST(ZstdDecompress, WindowsReadOnlyTheirFrames) {
  // Ten i32 rows in frames of 4, 4 and 2 values.
  const ArrayRef array = compress_ints(prim<int32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 4);
  const ZstdData& data = array.data<Zstd>();
  // Sizes are in bytes and ranks in values: a full frame is 4 * 4 = 16 bytes, so ranks 3..7 touch
  // two frames and 32 bytes. Ranks 8..10 pass over 4 + 4 values and read the 2 * 4 = 8 bytes of
  // the last frame.
  const struct {
    uint64_t c0, c1;
    std::vector<size_t> frames;
    uint64_t total, skipped;
  } cases[] = {
      {3, 7, {0, 1}, 32, 0},
      {8, 10, {2}, 8, 8},
      {4, 4, {}, 0, 4},  // an empty range at a frame boundary reads nothing
      {5, 5, {1}, 16, 4},  // strictly inside a frame, that frame is still read
      {0, 10, {0, 1, 2}, 40, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c0);
    const FrameSelection selection = *select_frames(data, 4, c.c0, c.c1);
    EXPECT_EQ(selection.frames, c.frames);
    EXPECT_EQ(selection.total_bytes, c.total);
    EXPECT_EQ(selection.skipped, c.skipped);
  }
  // The same kind of windows through the full path. The window 9..10 starts inside the last frame,
  // so after skipping 8 values the wanted one is at position 1.
  for (const auto& [start, stop] : {std::pair{3, 7}, std::pair{8, 10}, std::pair{0, 10}, std::pair{9, 10}}) {
    Ints expected;
    for (int i = start; i < stop; ++i) expected.push_back(i);
    EXPECT_EQ(int_rows(decoded(*array.slice(start, stop))), expected);
  }
}

// The three valid values make the frames {a, ccc} and {f...}. The loops cover all 28 windows of
// six rows, among them empty ones and ones that begin or end on a null.
TEST(ZstdDecompress, NullRowsAndWindows) {
  const Strings rows = {"a", std::nullopt, "ccc", std::nullopt, std::nullopt, "ffffffffffffffffff"};
  const ArrayRef array = compress_strings(strings(rows), 2);
  for (uint64_t start = 0; start <= rows.size(); ++start) {
    for (uint64_t stop = start; stop <= rows.size(); ++stop) {
      const Strings expected(rows.begin() + static_cast<ptrdiff_t>(start), rows.begin() + static_cast<ptrdiff_t>(stop));
      EXPECT_EQ(string_rows(decoded(*array.slice(start, stop))), expected) << start << ".." << stop;
    }
  }
  // A window of null rows only is a constant null array.
  ExecutionCtx ctx(session());
  // Two valid rows lie before both ends of this window, so the rank range is empty and sits on a
  // frame border: no frame is read. Calling decompress directly shows the constant array before
  // anything executes it.
  const ZstdData window = array.data<Zstd>().with_slice(3, 5);
  const ArrayRef nulls =
      *decompress(window, array.dtype(), window_unsliced_validity(array.slots().span(), array.dtype()), ctx);
  EXPECT_TRUE(nulls.is<Constant>());
  EXPECT_EQ(nulls.len(), 2u);
}

// With their lengths the values take 24, 24, 7 and 34 bytes. Under a limit of 40 the second does
// not fit behind the first (48), the third fits behind the second (31), and the fourth does not
// fit behind those two (65).
TEST(ZstdDecompress, RebuiltViewsStartNewSegments) {
  std::string bytes;
  for (const std::string& value : {std::string(20, 'a'), std::string(20, 'b'), std::string(3, 'c'), std::string(30, 'd')}) {
    const uint32_t len = static_cast<uint32_t>(value.size());
    bytes.append(reinterpret_cast<const char*>(&len), 4);
    bytes += value;
  }
  const ByteBuffer buffer = Buffer<uint8_t>::copy_from(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  const RebuiltViews rebuilt = *rebuild_views(buffer, 40);
  ASSERT_EQ(rebuilt.views.len(), 4u);
  std::vector<uint64_t> segment_sizes;
  for (const auto& s : rebuilt.segments) segment_sizes.push_back(s.len());
  EXPECT_EQ(segment_sizes, (std::vector<uint64_t>{24, 31, 34}));
  EXPECT_EQ(rebuilt.views[1].buffer_index(), 1u);
  // The first view of a segment starts at 4, just past the length that the segment still holds.
  EXPECT_EQ(rebuilt.views[1].offset(), 4u);
  EXPECT_EQ(rebuilt.views[3].buffer_index(), 2u);
  EXPECT_EQ(rebuilt.views[3].offset(), 4u);

  // In the first case one value is read and a single byte is left, too little for a length. The
  // second has no complete length at all, and the third claims 9 bytes where 1 follows.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  } broken[] = {
      {"one byte after the last value", {1, 0, 0, 0, 'x', 9}, "corrupted zstd length"},
      {"three bytes", {1, 0, 0}, "corrupted zstd length"},
      {"a length past the end", {9, 0, 0, 0, 'x'}, "runs past the decompressed data"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    const TarnelResult<RebuiltViews> result = rebuild_views(Buffer<uint8_t>::copy_from(std::span(c.bytes)), 1 << 20);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(has(result.error().to_string(), c.error)) << result.error().to_string();
  }
}

// Frame metadata that disagrees with the frames: errors, and no allocation of
// the size the metadata claims.
TEST(ZstdDecompress, MetadataDisagreeingWithFramesIsAnError) {
  // Six values of 8 bytes make frames of 32 and 16 bytes, the numbers the messages below refer to.
  const ArrayRef array = compress_ints(prim<int64_t>({1, 2, 3, 4, 5, 6}), 4);
  ExecutionCtx ctx(session());
  const auto run = [&](ZstdData data) {
    const TarnelResult<ArrayRef> out = decompress(data, array.dtype(), Validity::non_nullable(), ctx);
    return out.ok() ? std::string("ok") : out.error().to_string();
  };
  const ZstdData& good = array.data<Zstd>();
  // The cases stop at different checks. A size of 1 << 62 exceeds what the frame's length allows,
  // before its header is read; 64 and 16 pass that limit and then differ from the declared 32. The
  // frame cut short expects an empty text, so there the failure itself is what counts.
  const struct {
    const char* name;
    void (*edit)(ZstdData&);
    const char* error;
  } cases[] = {
      {"a huge size", [](ZstdData& d) { d.metadata.frames[0].uncompressed_size = uint64_t{1} << 62; },
       "cannot hold the 4611686018427387904 bytes"},
      {"a size the frame does not declare", [](ZstdData& d) { d.metadata.frames[0].uncompressed_size = 64; },
       "holds 32 bytes but its metadata says 64"},
      {"sizes that overflow",
       [](ZstdData& d) {
         // Both sizes must be huge for this: the first fits in the total, and adding the second
         // overflows it in select_frames, before either frame is looked at.
         d.metadata.frames[0].uncompressed_size = ~uint64_t{0};
         d.metadata.frames[1].uncompressed_size = ~uint64_t{0};
       },
       "overflow"},
      {"too few values", [](ZstdData& d) { d.metadata.frames[1].n_values = 1; }, "hold 5 values but 6 are needed"},
      {"a smaller size", [](ZstdData& d) { d.metadata.frames[0].uncompressed_size = 16; },
       "holds 32 bytes but its metadata says 16"},
      {"not a frame", [](ZstdData& d) { d.frames[0] = Buffer<uint8_t>::copy_from({1, 2, 3, 4, 5, 6, 7, 8}); },
       "is not a zstd frame"},
      {"a frame cut short", [](ZstdData& d) { d.frames[1] = d.frames[1].slice(0, d.frames[1].len() - 1); }, ""},
      {"value counts that overflow",
       [](ZstdData& d) {
         // The first count alone passes the needed rank, so the walk stops before the second is
         // added and no overflow is reported. Only the first frame is decompressed, and its 32
         // bytes fall short of the 6 * 8 = 48 needed.
         d.metadata.frames[0].n_values = ~uint64_t{0};
         d.metadata.frames[1].n_values = 5;
       },
       "6 values of 8 bytes needed"},
  };
  // The unedited data must pass first, or the errors below would not prove anything about the
  // edits.
  EXPECT_EQ(run(good), "ok");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy, so no change carries over to the next one.
    ZstdData data = good;
    c.edit(data);
    const std::string text = run(data);
    EXPECT_NE(text, "ok");
    EXPECT_TRUE(has(text, c.error)) << text;
  }
}

TEST(ZstdDecompress, UnrecordedCountsComeFromTheSize) {
  const ArrayRef ints = compress_ints(prim<int32_t>({1, 2, 3, 4, 5, 6}), 4);
  ZstdData data = ints.data<Zstd>();
  // A count of 0 means not recorded, so select_frames divides the size by the width: 16 / 4 = 4
  // and 8 / 4 = 2 values. The window 4..6 then passes over the first frame and reads the second.
  for (auto& frame : data.metadata.frames) frame.n_values = 0;
  ExecutionCtx ctx(session());
  const ArrayRef out = *decompress(data.with_slice(4, 6), ints.dtype(), Validity::non_nullable(), ctx);
  EXPECT_EQ(int_rows(out), (Ints{5, 6}));
}

// The data holds one value for two rows, and the type given to decompress denies the null that the
// validity shows. The error comes up after the frame has been decompressed, when the validity is
// matched to the type.
TEST(ZstdDecompress, NonNullableTypeWithNullsIsAnError) {
  const ArrayRef array = compress_strings(strings({"a", std::nullopt}), 0);
  ExecutionCtx ctx(session());
  const TarnelResult<ArrayRef> out =
      decompress(array.data<Zstd>(), DType::utf8(Nullability::NonNullable),
                 Validity::from_array(bools({true, false})), ctx);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(has(out.error().to_string(), "expects to be non-nullable")) << out.error().to_string();
}

}  // namespace
}  // namespace tarnel::zstd

namespace tarnel::zstd {
namespace {

using namespace testing;

// Frames carry no checksum: bytes that decompress but are not UTF-8 must not
// become a text column.
TEST(ZstdDecompress, TextThatIsNotUtf8IsAnError) {
  // The bytes 0xff and 0xfe occur in no UTF-8 text, while a binary column may hold them.
  const ArrayRef binary = compress_strings(strings({"ok", "\xff\xfe"}, DType::binary(Nullability::NonNullable)), 0);
  // The same frames are given a text type. Building the array succeeds because the values are
  // still compressed, so decompress is the step that has to notice.
  const ArrayRef text =
      *ZstdArray::try_new(DType::utf8(Nullability::NonNullable), binary.data<Zstd>(), Validity::non_nullable());
  ExecutionCtx ctx(session());
  const TarnelResult<ArrayRef> out = decompress(text.data<Zstd>(), text.dtype(), Validity::non_nullable(), ctx);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(has(out.error().to_string(), "utf-8")) << out.error().to_string();
}

}  // namespace
}  // namespace tarnel::zstd
