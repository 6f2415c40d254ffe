// The metadata message, the rebuild of a serialized node with its checks,
// the round trip through the array serializer, damaged messages, the buffer
// names, the slice and cast rules, and equality.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/serde/row_fetch.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/testing/serialization_checks.hpp>

#include "zstd_test_env.hpp"

namespace tarnel::zstd {
namespace {

using namespace testing;

// The list is of int, and each value is narrowed to one byte as the vector copies it, so entries
// must stay within 0 to 255 to come out as written.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

const DType kUtf8 = DType::utf8(Nullability::Nullable);

// Calls the plugin's deserialize directly, with no serialized message around it, so a test can
// join metadata, buffers and children that do not agree with each other.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<BufferHandle> buffers, std::vector<ArrayRef> children = {}) {
  const ArrayPluginRef plugin = array_plugin<ZstdPlugin>();
  return plugin.deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)), session());
}

// Zero bytes are not a zstd frame. A rebuild that succeeds with such buffers has therefore not
// decompressed them.
BufferHandle bytes_of(size_t n) { return BufferHandle(Buffer<uint8_t>::zeroed(n)); }

// Success becomes the plain text "ok", so a test can compare a good and a refused record through
// the same string.
std::string error_of(const TarnelResult<ArrayRef>& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

// The bytes are protobuf wire format, where a field at its default is left out: a dictionary size
// of 0 writes nothing, while an empty frame still writes its tag and a length of 0. The size 300
// needs a two-byte varint, 0xAC 0x02, which is 44 + 2 * 128.
TEST(ZstdMetadata, Bytes) {
  const struct {
    ZstdMetadata metadata;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{}, hex({})},
      {{.dictionary_size = 100, .frames = {}}, hex({0x08, 0x64})},
      {{.dictionary_size = 0, .frames = {{}}}, hex({0x12, 0x00})},
      {{.dictionary_size = 0, .frames = {{.uncompressed_size = 300, .n_values = 2}}},
       hex({0x12, 0x05, 0x08, 0xAC, 0x02, 0x10, 0x02})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_zstd_metadata(c.metadata), c.bytes);
    EXPECT_EQ(*ZstdMetadata::decode(c.bytes), c.metadata);
  }
  // A dictionary size keeps the low 32 bits of its varint; other fields are skipped.
  EXPECT_EQ(ZstdMetadata::decode(hex({0x08, 0x85, 0x80, 0x80, 0x80, 0x10}))->dictionary_size, 5u);
  // An unknown field stands at both levels: field 3 in the outer message, then field 4 inside the
  // two-byte frame. Both are passed over, and the frame still counts.
  EXPECT_EQ(ZstdMetadata::decode(hex({0x18, 0x01, 0x12, 0x02, 0x20, 0x07}))->frames.size(), 1u);
}

// Buffers are told apart by position alone: a dictionary size in the metadata makes buffer 0 the
// dictionary and moves the frames up by one. Without it, frame_0 is buffer 0.
TEST(ZstdPlugin, RebuildsDictionaryAndFrames) {
  const TarnelResult<ArrayRef> plain = rebuild(kUtf8, 0, hex({0x12, 0x00, 0x12, 0x00, 0x12, 0x00}),
                                               {bytes_of(1), bytes_of(2), bytes_of(3)});
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  EXPECT_FALSE(plain->data<Zstd>().dictionary.has_value());
  EXPECT_EQ(plain->vtable().buffer_names(*plain), (std::vector<std::string>{"frame_0", "frame_1", "frame_2"}));

  const TarnelResult<ArrayRef> with_dictionary =
      rebuild(kUtf8, 0, hex({0x08, 0x03, 0x12, 0x00, 0x12, 0x00}), {bytes_of(3), bytes_of(2), bytes_of(3)});
  ASSERT_TRUE(with_dictionary.ok()) << with_dictionary.error().to_string();
  EXPECT_EQ(with_dictionary->vtable().buffer_names(*with_dictionary), (std::vector<std::string>{"dictionary", "frame_0", "frame_1"}));
  // The name is worked out from the index, 5 less one for the dictionary, and not checked against
  // the two frames present.
  EXPECT_EQ(ZstdArray::buffer_name(with_dictionary->data<Zstd>(), 5), "frame_4");
  EXPECT_EQ(ZstdArray::buffer(with_dictionary->data<Zstd>(), 2).to_host().len(), 3u);
}

// Nodes that a damaged file can hold: every one is an error, never a stop.
TEST(ZstdPlugin, MalformedNodesAreErrors) {
  const ArrayRef validity = bools({true, false, true});
  // The table runs every rebuild while it is being filled, before the loop looks at the first
  // result. Each expected text is a part of the message, not the whole of it. In the truncated
  // case a frame claims 5 bytes and 1 follows; in the wire type case field 1 comes as
  // length-delimited instead of a varint.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"two children", rebuild(kUtf8, 3, hex({}), {}, {validity, validity}), "ZstdArray expected 0 or 1 child, got 2"},
      {"no dictionary buffer", rebuild(kUtf8, 0, hex({0x08, 0x05}), {}),
       "Dictionary metadata present without dictionary buffer"},
      {"dictionary of another size", rebuild(kUtf8, 0, hex({0x08, 0x64, 0x12, 0x00}), {bytes_of(3), bytes_of(1)}),
       "Dictionary size metadata 100 does not match buffer size 3"},
      {"more frames than metadata", rebuild(kUtf8, 0, hex({0x12, 0x00}), {bytes_of(1), bytes_of(1)}),
       "Frame count 2 does not match metadata frame count 1"},
      {"truncated metadata", rebuild(kUtf8, 0, hex({0x12, 0x05, 0x08}), {}), "ZstdMetadata.frames"},
      {"wrong wire type", rebuild(kUtf8, 0, hex({0x0A, 0x00}), {}), "ZstdMetadata.dictionary_size"},
      {"a boolean column", rebuild(DType::boolean(Nullability::NonNullable), 0, hex({}), {}),
       "Unsupported dtype for Zstd array: bool"},
      {"validity of another length", rebuild(kUtf8, 4, hex({}), {}, {validity}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT leaves the whole test, so the cases after a rebuild that wrongly succeeds are not
    // checked in that run.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// Each refused record breaks one rule only: 5..3 is reversed but within the 10 rows, and 0..11 is
// in order but one past them. The accepted record has no frames at all, so try_new does not ask
// that the frames cover the rows.
TEST(ZstdArrayChecks, ConstructorRefusesInconsistentRecords) {
  const auto make = [](uint64_t start, uint64_t stop, uint64_t rows) {
    ZstdData data;
    data.unsliced_n_rows = rows;
    data.slice_start = start;
    data.slice_stop = stop;
    return error_of(ZstdArray::try_new(kUtf8, data, Validity::all_valid()));
  };
  EXPECT_TRUE(has(make(5, 3, 10), "Invalid slice range 5..3"));
  EXPECT_TRUE(has(make(0, 11, 10), "Slice stop 11 exceeds unsliced row count 10"));
  EXPECT_EQ(make(2, 5, 10), "ok");
}

std::vector<ArrayRef> sample_arrays() {
  const std::string long_value(30, 'q');
  return {
      compress_strings(strings({"alpha", std::nullopt, long_value, "", "beta"}), 2),
      compress_strings(strings({"x", "y", "z"}, DType::utf8(Nullability::NonNullable)), 0),
      compress_strings(strings({"\x01\x02", ""}, DType::binary(Nullability::Nullable)), 1),
      compress_strings(strings({std::nullopt, std::nullopt}), 8192),
      compress_ints(nullable<int64_t>({-1, std::nullopt, 1 << 20, 7}), 3),
      compress_strings(strings({}), 8192),
  };
}

TEST(ZstdSerialize, RoundTripsByteForByte) {
  for (const ArrayRef& array : sample_arrays()) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    // An array with buffers must come back in other memory, or the row comparison below would only
    // compare the array with itself. Arrays without buffers are exempt, as they have no memory to
    // tell apart.
    EXPECT_FALSE(back->array_eq(array, EqPrecision::Identity) && array.vtable().nbuffers(array) > 0);
    if (array.dtype().is_primitive()) {
      EXPECT_EQ(int_rows(*back), int_rows(array));
    } else {
      EXPECT_EQ(string_rows(*back), string_rows(array));
    }
  }
}

// A window has no place in the metadata: writing it as the whole column
// would bring back rows the array does not show.
TEST(ZstdSerialize, SlicedArraysAreRefused) {
  const ArrayRef array = compress_strings(strings({"a", "b", "c", "d"}), 2);
  const ArrayRef sliced = *ZstdArray::slice(array, 1, 3);
  const ArrayContext context;
  const auto written = sliced.serialize(context, session(), SerializeOptions{});
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(has(written.error().to_string(), "cannot be serialized")) << written.error().to_string();
}

TEST(ZstdSerialize, DamagedMessagesGiveErrorsNeverStops) {
  // The fixed seed gives the same random sequence in each run, so a failure can be repeated.
  // Changing the order of the samples can change the damage each one gets.
  std::mt19937_64 rng(0x257d);
  for (const ArrayRef& array : sample_arrays()) {
    test::read_damaged(array, session(), rng, test::DamagedReads(1500, 16, 16));
  }
}

TEST(ZstdRules, SliceMovesTheWindow) {
  const ArrayRef array = compress_strings(strings({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}), 4);
  const ArrayRef window = *array.slice(2, 8);
  ASSERT_TRUE(window.is<Zstd>());
  // Bounds are relative to the window being sliced, not to the column: 1..4 inside 2..8 becomes
  // 2+1=3 to 2+4=6.
  const ArrayRef inner = *window.slice(1, 4);
  ASSERT_TRUE(inner.is<Zstd>());
  EXPECT_EQ(inner.data<Zstd>().slice_start, 3u);
  EXPECT_EQ(inner.data<Zstd>().slice_stop, 6u);
  // The same address shows that slicing shares the compressed bytes instead of copying or
  // rewriting them.
  EXPECT_EQ(inner.data<Zstd>().frames[0].data(), array.data<Zstd>().frames[0].data());
  // With 4 rows to a frame, row 3 ends the first frame and rows 4 and 5 open the second, so this
  // read crosses a frame border.
  EXPECT_EQ(string_rows(inner), (Strings{"3", "4", "5"}));
  std::string text;
  inner.vtable().fmt_metadata(inner, text);
  EXPECT_EQ(text, "nrows: 10, slice: 3..6");
  // Two windows over the same frames are different arrays.
  EXPECT_FALSE(array.slice(0, 5)->array_eq(*array.slice(5, 10), EqPrecision::Value));
}

TEST(ZstdRules, CastsChangeOnlyTheNullability) {
  const ArrayRef nullable_clean = compress_strings(strings({"a", "b"}), 0);
  const ArrayRef with_nulls = compress_strings(strings({"a", std::nullopt}), 0);
  const ArrayRef required = compress_strings(strings({"a", "b"}, DType::utf8(Nullability::NonNullable)), 0);
  const DType to_required = DType::utf8(Nullability::NonNullable);
  // A cast that the encoding does not take on is an empty optional inside a successful result, not
  // an error. That is why the loop asserts ok() for all cases and checks `answered` separately.
  const struct {
    const char* name;
    const ArrayRef& array;
    DType target;
    bool answered;
  } cases[] = {
      {"nullable without nulls to required", nullable_clean, to_required, true},
      {"a validity array to required", with_nulls, to_required, false},
      {"required to nullable", required, kUtf8, true},
      {"the same type", required, to_required, true},
      {"Utf8 to Binary", required, DType::binary(Nullability::NonNullable), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<std::optional<ArrayRef>> cast = ZstdArray::cast(c.array, c.target);
    ASSERT_TRUE(cast.ok()) << cast.error().to_string();
    EXPECT_EQ(cast->has_value(), c.answered);
    if (*cast) {
      EXPECT_TRUE((*cast)->is<Zstd>());
      EXPECT_EQ((*cast)->dtype(), c.target);
      // One expected list serves each answered case, because the arrays behind them all hold a and
      // b; the one with a null is never answered.
      EXPECT_EQ(string_rows(**cast), (Strings{"a", "b"}));
    }
  }
}

TEST(ZstdRules, ValidityOfTheWindow) {
  const ArrayRef array = compress_strings(strings({"a", std::nullopt, "c", "d", std::nullopt}), 2);
  // The validity must be cut to the window as well: rows 1 to 3 are null, c and d, so the child
  // has 3 entries and not the 5 of the column.
  const Validity shown = *array.slice(1, 4)->validity();
  ASSERT_TRUE(shown.is_array());
  EXPECT_EQ(shown.array().len(), 3u);
  const ArrayRef all_null = compress_strings(strings({std::nullopt, std::nullopt, std::nullopt}), 2);
  // An all-null column keeps its validity as a constant child, and the window reports this as the
  // kind AllInvalid rather than as an array.
  EXPECT_TRUE(all_null.slots()[0].is<Constant>());
  EXPECT_EQ(all_null.slice(0, 2)->validity()->kind(), Validity::Kind::AllInvalid);
  EXPECT_EQ(compress_strings(strings({"a"}, DType::utf8(Nullability::NonNullable)), 2).validity()->kind(),
            Validity::Kind::NonNullable);
}

TEST(ZstdRegistration, AddsThePlugin) {
  EXPECT_TRUE(session().get_or_insert_default<ArraySession>()->find(Zstd::id()).has_value());
  EXPECT_TRUE(array_plugin<ZstdPlugin>().is(Id("tarnel.zstd")));
}

}  // namespace
}  // namespace tarnel::zstd

namespace tarnel::zstd {
namespace {

using namespace testing;

struct Message {
  ByteBuffer flatbuffer;
  ByteBuffer region;
};

// Splits a message from its end: the last 4 bytes hold the flatbuffer's length, the flatbuffer
// lies before them, and the region is what remains in front. With 100 bytes and a length of 30,
// the region is 0..66 and the flatbuffer 66..96.
Message message_of(const ArrayRef& array, const ArrayContext& context) {
  const std::vector<uint8_t> bytes = test::flat(*array.serialize(context, session(), SerializeOptions{}));
  uint32_t fb_len = 0;
  // Copied out with memcpy because the length may lie at an unaligned address.
  std::memcpy(&fb_len, bytes.data() + bytes.size() - 4, 4);
  const size_t region_len = bytes.size() - 4 - fb_len;
  const ByteBuffer all = Buffer<uint8_t>::copy_from(std::span<const uint8_t>(bytes));
  return {all.slice(region_len, region_len + fb_len), all.slice(0, region_len)};
}

// Fetches `rows` by parts; the bytes read go to `read`.
TarnelResult<std::optional<ArrayRef>> fetch_rows(const ArrayRef& array, std::vector<uint64_t> rows, uint64_t& read) {
  // One context serves both sides: the message is written with it first, and its ids then tell the
  // reader which encodings the message means.
  const ArrayContext context;
  const Message message = message_of(array, context);
  TN_ASSIGN_OR_RETURN(std::optional<RowFetch> fetch, RowFetch::plan(message.flatbuffer, ReadContext(context.ids()),
                                                                    session(), array.dtype(), array.len(), rows));
  // No plan means the rows cannot be fetched by parts. `read` then keeps its earlier value, since
  // it is reset only below.
  if (!fetch) return std::optional<ArrayRef>();
  read = 0;
  TN_ASSIGN_OR_RETURN(std::vector<ByteRange> ranges, fetch->next_round());
  // Rounds go on until next_round asks for nothing. Each round's buffers are supplied in the order
  // of its ranges before the next round is requested, and build comes last.
  while (!ranges.empty()) {
    std::vector<BufferHandle> bytes;
    for (const ByteRange& r : ranges) {
      bytes.emplace_back(message.region.slice(r.offset, r.offset + r.length));
      read += r.length;
    }
    TN_TRY(fetch->supply(bytes));
    TN_ASSIGN_OR_RETURN(ranges, fetch->next_round());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef built, fetch->build());
  return std::optional<ArrayRef>(std::move(built));
}

TEST(ZstdRowFetch, ReadsOnlyTheFramesOfTheRows) {
  Strings rows;
  for (int i = 0; i < 40000; ++i) rows.emplace_back("row " + std::to_string(i * 7919 % 100003));
  const ArrayRef strings_array = compress_strings(strings(rows, DType::utf8(Nullability::NonNullable)), 8192);
  std::vector<int64_t> numbers;
  // The cast comes before the product, as 39999 * 104729 is about 4.2 billion and would overflow a
  // 32-bit int.
  for (int i = 0; i < 40000; ++i) numbers.push_back(static_cast<int64_t>(i) * 104729 % 1000003);
  const ArrayRef numbers_array = compress_ints(prim<int64_t>(numbers), 8192);
  // 40000 rows at 8192 a frame make five frames, the last with 7232 rows. Rows 3 and 4 share frame
  // 0, row 20000 is in frame 2 and row 39999 in frame 4, so frames 1 and 3 need not be read.
  const std::vector<uint64_t> wanted = {3, 4, 20000, 39999};

  uint64_t read = 0;
  const std::optional<ArrayRef> got = *fetch_rows(strings_array, wanted, read);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is<Zstd>());
  EXPECT_EQ(string_rows(*got), (Strings{rows[3], rows[4], rows[20000], rows[39999]}));
  uint64_t whole = 0;
  for (const auto& frame : strings_array.data<Zstd>().frames) whole += frame.len();
  // The bound is under three quarters of all frame bytes, which leaves room for frames that
  // compress to different sizes.
  EXPECT_LT(read * 4, whole * 3);  // three frames of five

  const std::optional<ArrayRef> got_numbers = *fetch_rows(numbers_array, wanted, read);
  ASSERT_TRUE(got_numbers.has_value());
  EXPECT_EQ(int_rows(*got_numbers), (Ints{numbers[3], numbers[4], numbers[20000], numbers[39999]}));

  // With a validity child the rows' ranks need the whole child: read whole.
  const ArrayRef with_nulls = compress_strings(strings({"a", std::nullopt, "c"}), 8192);
  EXPECT_FALSE(fetch_rows(with_nulls, {0, 2}, read)->has_value());
}

}  // namespace
}  // namespace tarnel::zstd
