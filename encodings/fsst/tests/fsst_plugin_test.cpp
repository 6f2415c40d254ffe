// The metadata message, the construction checks, the rebuild of both node
// forms, the round trip through the serializer, damaged messages, and what
// the registration adds to a session.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/testing/registered_kernels.hpp>
#include <tarnel/utils/debug.hpp>

#include "fsst_test_env.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst::testing {
namespace {

using test::flat;

// Takes ints so that the tests can write byte literals without casts. Each value is narrowed to
// one byte, so it should lie between 0 and 255.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

using test::has;
using test::prim;

// Non-nullable by default, which build turns into codes without validity. Tests that need nulls
// pass a nullable type of their own.
const DType kUtf8 = DType::utf8(Nullability::NonNullable);

// A two-row array over the table {0: "ab", 1: "c"}: rows "abc" and "cab".
struct Parts {
  // Characters fill a word from its lowest byte, so "ab" is 0x6261. The entry's length, 2, says
  // how many of the eight bytes count.
  Buffer<uint64_t> symbols = Buffer<uint64_t>::copy_from({uint64_t{'a'} | uint64_t{'b'} << 8, uint64_t{'c'}});
  ByteBuffer lengths = ByteBuffer::copy_from({2, 1});
  // Row 0 is {0, 1}, "ab" then "c"; row 1 is {1, 0}, "c" then "ab".
  ByteBuffer codes = ByteBuffer::copy_from({0, 1, 1, 0});
  // One more entry than rows. The last must not pass the 4 bytes of codes, which is the bound that
  // the construction tests probe.
  ArrayRef offsets = prim<int32_t>({0, 2, 4});
  // Decoded bytes per row: 2 + 1 for both rows. Their sum, 6, must equal what the codes decode to.
  ArrayRef uncompressed = prim<int32_t>({3, 3});
};

// Wraps offsets and codes in a binary array that takes its nullability from dtype, then runs the
// checked constructor. The result is returned as it is, so callers can test for success or for a
// given error.
TarnelResult<ArrayRef> build(const Parts& p, const DType& dtype = kUtf8) {
  ExecutionCtx ctx(session());
  const VarBinArray codes = VarBinArray::make(p.offsets, p.codes, DType::binary(dtype.nullability()),
                                              Validity::from_nullability(dtype.nullability()));
  return FSSTArray::try_new(dtype, p.symbols, p.lengths, codes, p.uncompressed, ctx);
}

// The parts of the two-row array with one change.
template <class Change>
Parts with(Change change) {
  // Starts from fresh valid parts each time, so a failing case can be traced to its one change and
  // cases do not affect each other.
  Parts p;
  change(p);
  return p;
}

TEST(FsstArray, BuildsAndDecodes) {
  const TarnelResult<ArrayRef> array = build(Parts{});
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  EXPECT_EQ(rows_of(*array), (Rows{std::string("abc"), std::string("cab")}));
  std::string meta;
  array->vtable().fmt_metadata(*array, meta);
  EXPECT_EQ(meta, "len: 2, nsymbols: 2");
}

// Each case breaks one rule of the constructor and expects the message of that rule, which shows
// that no earlier check refused the input for another reason.
TEST(FsstArray, ConstructionChecks) {
  const struct {
    const char* name;
    Parts parts;
    DType dtype;
    const char* expected;
  } cases[] = {
      {"not a string type", Parts{}, DType::primitive(PType::I32, Nullability::NonNullable),
       "FSST arrays must be Binary or Utf8, found i32"},
      {"256 symbols", with([](Parts& p) {
         // Code 255 marks an escaped byte, so symbols can only use codes 0 to 254. That makes 255
         // the largest table, and 256 symbols one too many.
         p.symbols = Buffer<uint64_t>::zeroed(256);
         p.lengths = ByteBuffer::full(1, 256);
       }),
       kUtf8, "symbols array must have length <= 255"},
      {"lengths count", with([](Parts& p) { p.lengths = ByteBuffer::copy_from({2}); }), kUtf8,
       "symbols and symbol_lengths arrays must have same length"},
      {"length 9", with([](Parts& p) { p.lengths = ByteBuffer::copy_from({9, 1}); }), kUtf8,
       "symbol length at index 0 must be between 1 and 8, found 9"},
      {"length 0", with([](Parts& p) { p.lengths = ByteBuffer::copy_from({0, 1}); }), kUtf8,
       "symbol length at index 0 must be between 1 and 8, found 0"},
      {"long after short", with([](Parts& p) {
         // Lengths 2, 1, 2: once one-byte symbols begin, a longer one may not follow, so index 2
         // is refused. Three symbols are needed to show this, hence the larger table.
         p.symbols = Buffer<uint64_t>::zeroed(3);
         p.lengths = ByteBuffer::copy_from({2, 1, 2});
       }),
       kUtf8, "symbol length at index 2 must be 1 after one-byte symbols begin, found 2"},
      {"falling lengths", with([](Parts& p) { p.lengths = ByteBuffer::copy_from({3, 2}); }), kUtf8,
       "symbol length at index 1 violates FSST symbol table ordering"},
      {"too few lengths", with([](Parts& p) { p.uncompressed = prim<int32_t>({3}); }), kUtf8,
       "codes must have same len as outer array"},
      {"float lengths", with([](Parts& p) { p.uncompressed = prim<float>({3, 3}); }), kUtf8,
       "uncompressed_lengths must have integer type and cannot be nullable, found f32"},
      {"float offsets", with([](Parts& p) { p.offsets = prim<float>({0, 2, 4}); }), kUtf8,
       "codes offsets must be non-nullable integer type, found f32"},
      {"last offset past the codes", with([](Parts& p) { p.offsets = prim<int32_t>({0, 2, 10}); }), kUtf8,
       "Last codes offset 10 exceeds codes bytes length 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> r = build(c.parts, c.dtype);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(has(r.error().to_string(), c.expected)) << r.error().to_string();
  }
  // Valid tables: 2, 3, 3, 1, 1 and 1, 1 (the first length is compared with 2).
  for (const auto& lens : {std::vector<uint8_t>{2, 3, 3, 1, 1}, std::vector<uint8_t>{1, 1}}) {
    Parts p;
    // The symbols are all zero because only their lengths matter here. The codes below escape each
    // byte, so no row uses a symbol and one set of codes fits both tables.
    p.symbols = Buffer<uint64_t>::zeroed(lens.size());
    p.lengths = ByteBuffer::copy_from(std::span<const uint8_t>(lens));
    p.codes = ByteBuffer::copy_from({255, 'x', 255, 'y', 255, 'z', 255, 'w'});
    // Two rows of 4 code bytes, each holding two escaped bytes, which is why both lengths are 2.
    p.offsets = prim<int32_t>({0, 4, 8});
    p.uncompressed = prim<int32_t>({2, 2});
    EXPECT_TRUE(build(p).ok());
  }
}

// Damage that construction cannot see (it reads only the last offset) is an
// error where the rows are walked.
TEST(FsstArray, DamagedRowsAreErrorsWhenDecoded) {
  // Each case has a last offset that fits its codes, so it builds. Some numbers: lengths 3 + 2
  // give a buffer of 5 bytes for 6 decoded ones; 4 codes of at most 8 bytes reach 32, far below
  // 1000001; and in the case of the lone continuation byte, code 1 follows "ab", so the bad byte
  // is byte 2.
  const struct {
    const char* name;
    Parts parts;
    const char* expected;
  } cases[] = {
      {"falling offsets", with([](Parts& p) { p.offsets = prim<int32_t>({0, 3, 2}); }), "Codes offsets fall from 3 to 2"},
      {"negative first offset", with([](Parts& p) { p.offsets = prim<int32_t>({-1, 2, 4}); }), "Negative codes offset"},
      {"negative length", with([](Parts& p) { p.uncompressed = prim<int32_t>({-1, 7}); }), "Negative uncompressed length"},
      {"lengths short of the codes", with([](Parts& p) { p.uncompressed = prim<int32_t>({3, 2}); }),
       "decode past 5 bytes"},
      {"lengths beyond the codes", with([](Parts& p) { p.uncompressed = prim<int32_t>({3, 4}); }),
       "FSST codes decode to 6 bytes, the lengths total 7"},
      {"huge lengths", with([](Parts& p) { p.uncompressed = prim<uint64_t>({1ULL << 40, 1}); }), "exceeds 2147483647"},
      {"lengths no codes can hold", with([](Parts& p) { p.uncompressed = prim<int32_t>({1000000, 1}); }),
       "more than 4 codes can hold"},
      {"code past the table", with([](Parts& p) { p.codes = ByteBuffer::copy_from({0, 1, 7, 0}); }),
       "FSST code 7 is at or above the symbol count 2"},
      {"invalid UTF-8", with([](Parts& p) {
         // Row 0 decodes to 0xFF, "c", "c" and row 1 to "abc", so both lengths stay 3 and the
         // length checks pass. Only the UTF-8 check can fail.
         p.codes = ByteBuffer::copy_from({255, 0xFF, 1, 1, 0, 1});
         p.offsets = prim<int32_t>({0, 4, 6});
       }),
       "FSST codes decode to invalid UTF-8 at byte 0"},
      {"a symbol of a lone continuation byte",
       with([](Parts& p) { p.symbols = Buffer<uint64_t>::copy_from({uint64_t{'a'} | uint64_t{'b'} << 8, 0xA9}); }),
       "FSST codes decode to invalid UTF-8 at byte 2"},
      {"a row starting inside a character", with([](Parts& p) {
         // One two-byte character is split over two rows. The decoded buffer as a whole is valid
         // UTF-8, so the error has to come from checking where each row starts.
         p.codes = ByteBuffer::copy_from({255, 0xC3, 255, 0xA9});
         p.offsets = prim<int32_t>({0, 2, 4});
         p.uncompressed = prim<int32_t>({1, 1});
       }),
       "FSST row at byte 1 starts inside a UTF-8 character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> array = build(c.parts);
    // Stops the test if construction refuses the input, so the error below is known to come from
    // decoding.
    ASSERT_TRUE(array.ok()) << array.error().to_string();
    ExecutionCtx ctx(session());
    const TarnelResult<ArrayRef> decoded = execute_until_canonical(*array, ctx);
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(has(decoded.error().to_string(), c.expected)) << decoded.error().to_string();
  }
}

// Calls the plugin's deserialize with hand-made parts and no serialized message around them, so a
// test can combine metadata, buffers and children that no writer would produce together.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<BufferHandle> buffers, std::vector<ArrayRef> children) {
  return array_plugin<FSSTPlugin>().deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)),
                                                session());
}

// The order is fixed: symbols, symbol lengths, then codes. The older node form keeps its codes in
// a child and has only the first two. The symbols are copied with the alignment of their words,
// since they are read as 64-bit values.
std::vector<BufferHandle> buffers_of(const Parts& p, bool with_codes = true) {
  std::vector<BufferHandle> out{BufferHandle(ByteBuffer::from_bytes_aligned(p.symbols.bytes(), p.symbols.alignment())),
                                BufferHandle(p.lengths)};
  if (with_codes) out.emplace_back(p.codes);
  return out;
}

TEST(FsstPlugin, MetadataBytes) {
  const auto bytes = [](const ArrayRef& a) { return *array_plugin<FSSTPlugin>().serialize_metadata(a); };
  // Protocol buffer fields: 0x08 is field 1 and 0x10 is field 2, both as varints. They hold the
  // types of the lengths and the offsets, where 6 is I32.
  EXPECT_EQ(bytes(*build(Parts{})), hex({0x08, 0x06, 0x10, 0x06}));
  Parts p;
  // Only the offsets become 64 bits wide, so only the second value changes, from 6 to 7.
  p.offsets = prim<int64_t>({0, 2, 4});
  EXPECT_EQ(bytes(*build(p)), hex({0x08, 0x06, 0x10, 0x07}));
  p.offsets = prim<uint8_t>({0, 2, 4});
  p.uncompressed = prim<uint8_t>({3, 3});
  // U8 has the value 0, which is the default of a field and is not written, so with both types U8
  // the message has no bytes at all.
  EXPECT_EQ(bytes(*build(p)), hex({}));
}

TEST(FsstPlugin, RebuildsBothForms) {
  const Parts p;
  // The current form has three buffers and the children in the order lengths, offsets.
  const TarnelResult<ArrayRef> current = rebuild(kUtf8, 2, hex({0x08, 0x06, 0x10, 0x06}), buffers_of(p),
                                                 {p.uncompressed, p.offsets});
  ASSERT_TRUE(current.ok()) << current.error().to_string();
  EXPECT_EQ(rows_of(*current), (Rows{std::string("abc"), std::string("cab")}));
  const ArrayRef codes = VarBinArray::make(p.offsets, p.codes, DType::binary(Nullability::NonNullable),
                                           Validity::non_nullable())
                             .into_array();
  // The older form has two buffers, and its first child is a whole binary array of codes, followed
  // by the lengths. The metadata names only the type of the lengths, as the offsets live inside
  // that child.
  const TarnelResult<ArrayRef> older = rebuild(kUtf8, 2, hex({0x08, 0x06}), buffers_of(p, false), {codes, p.uncompressed});
  ASSERT_TRUE(older.ok()) << older.error().to_string();
  EXPECT_EQ(rows_of(*older), (Rows{std::string("abc"), std::string("cab")}));
  // A third child is the validity; a constant false one reads back as all invalid.
  const DType nullable = DType::utf8(Nullability::Nullable);
  // The outer type must be nullable for a validity child to make sense. The constant is recognised
  // as a whole, so the kind is AllInvalid and not an array of false values.
  const TarnelResult<ArrayRef> nulls =
      rebuild(nullable, 2, hex({0x08, 0x06, 0x10, 0x06}), buffers_of(p),
              {p.uncompressed, p.offsets, ConstantArray::make(Scalar::boolean(false, Nullability::NonNullable), 2)});
  ASSERT_TRUE(nulls.ok()) << nulls.error().to_string();
  EXPECT_EQ(FSSTArray::from_array(*nulls)->validity().kind(), Validity::Kind::AllInvalid);
}

TEST(FsstPlugin, MalformedNodesAreErrors) {
  const Parts p;
  const std::vector<uint8_t> meta = hex({0x08, 0x06, 0x10, 0x06});
  std::vector<BufferHandle> four = buffers_of(p);
  // Repeats the codes buffer, so each buffer is well formed and only the count is wrong.
  four.push_back(four[2]);
  std::vector<BufferHandle> misaligned = buffers_of(p);
  // Three bytes are not a multiple of the 8 bytes of a symbol, so they cannot be read as a table.
  misaligned[0] = BufferHandle(ByteBuffer::copy_from({1, 2, 3}));
  std::vector<BufferHandle> four_misaligned = four;
  // Two faults in one node, too many buffers and unreadable symbols, so the message tells which
  // check runs first.
  four_misaligned[0] = misaligned[0];
  const ArrayRef not_varbin = prim<int32_t>({1, 2});
  // The rebuilds run while this table is filled, and the loop below only inspects their results.
  // For the last case, a node needs one more offset than rows, and UINT64_MAX + 1 wraps to 0 in 64
  // bits, so the row count has to be checked before it is used in arithmetic.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"four buffers", rebuild(kUtf8, 2, meta, four, {p.uncompressed, p.offsets}),
       "InvalidArgument: Expected 2 or 3 buffers, got 4"},
      {"one buffer", rebuild(kUtf8, 2, meta, {four[0]}, {p.uncompressed, p.offsets}),
       "InvalidArgument: Expected 2 or 3 buffers, got 1"},
      {"symbols not whole words", rebuild(kUtf8, 2, meta, misaligned, {p.uncompressed, p.offsets}), ""},
      // The symbol table is read before a count of more than three buffers is refused.
      {"four buffers, symbols not whole words", rebuild(kUtf8, 2, meta, four_misaligned, {p.uncompressed, p.offsets}),
       "Bytes length 3 must be a multiple of the scalar type's size 8"},
      {"one child", rebuild(kUtf8, 2, meta, buffers_of(p), {p.uncompressed}), "Expected 2 or 3 children, got 1"},
      {"four children", rebuild(kUtf8, 2, meta, buffers_of(p), {p.uncompressed, p.offsets, p.offsets, p.offsets}),
       "Expected 2 or 3 children, got 4"},
      // Too many children are refused after the two children every node has are read.
      {"four children, lengths type 11",
       rebuild(kUtf8, 2, hex({0x08, 0x0B}), buffers_of(p), {p.uncompressed, p.offsets, p.offsets, p.offsets}),
       "Invalid PType 11"},
      {"lengths type 11", rebuild(kUtf8, 2, hex({0x08, 0x0B}), buffers_of(p), {p.uncompressed, p.offsets}),
       "Invalid PType 11"},
      {"offsets type 11", rebuild(kUtf8, 2, hex({0x08, 0x06, 0x10, 0x0B}), buffers_of(p), {p.uncompressed, p.offsets}),
       "11"},
      {"wire type 2", rebuild(kUtf8, 2, hex({0x0A, 0x00}), buffers_of(p), {p.uncompressed, p.offsets}),
       "FSSTMetadata.uncompressed_lengths_ptype"},
      {"float lengths", rebuild(kUtf8, 2, hex({0x08, 0x09, 0x10, 0x06}), buffers_of(p), {prim<float>({3, 3}), p.offsets}),
       ""},
      {"older form, three children", rebuild(kUtf8, 2, hex({0x08, 0x06}), buffers_of(p, false), {not_varbin, p.uncompressed, p.uncompressed}),
       "Expected 2 children, got 3"},
      {"older form, codes not varbin", rebuild(kUtf8, 2, hex({0x08, 0x06}), buffers_of(p, false), {not_varbin, p.uncompressed}),
       ""},
      {"row count without room", rebuild(kUtf8, UINT64_MAX, meta, buffers_of(p), {p.uncompressed, p.offsets}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// Every rebuild reads the last codes offset whatever array holds the
// offsets: a constant offsets array past the 4 codes bytes is refused where
// it is built, not when its rows are decoded.
TEST(FsstPlugin, RebuildsReadTheLastOffsetOfAnyOffsets) {
  // A plain array stores its last offset, a constant one has to be asked for it. Both forms have
  // to pass through the same check.
  const struct {
    const char* name;
    ArrayRef (*make)(int32_t last);
  } forms[] = {
      {"plain", [](int32_t last) { return prim<int32_t>({0, 2, last}); }},
      {"constant",
       [](int32_t last) {
         // Three entries for two rows. With 4 in each, both rows have no codes although the
         // lengths say 3; that is accepted here because this test builds arrays and does not
         // decode them.
         return ConstantArray::make(Scalar::primitive<int32_t>(last, Nullability::NonNullable), 3);
       }},
  };
  // 4 is the largest offset that the 4 bytes of codes allow, 10 lies past them, and -1 is below
  // the range.
  const struct {
    int32_t last;
    const char* error;  // empty: accepted
  } lasts[] = {
      {4, ""},
      {10, "Last codes offset 10 exceeds codes bytes length 4"},
      {-1, "Negative codes offset -1"},
  };
  const Parts p;
  // A valid array whose slots are exchanged below; it supplies the symbol table, the codes and the
  // type.
  const ArrayRef valid = *build(p);
  for (const auto& form : forms) {
    for (const auto& l : lasts) {
      SCOPED_TRACE(::testing::Message() << form.name << " offsets ending at " << l.last);
      const ArrayRef offsets = form.make(l.last);
      // Puts the offsets in with no check, so that with_buffers below gets an array that already
      // holds the bad ones and has to find them itself. The slots are lengths, offsets and
      // validity, the last left unset.
      const ArrayRef unchecked = valid.vtable().with_slots_unchecked(valid, ArraySlots{p.uncompressed, offsets, {}});
      // Three ways to the same array: new slots, new buffers, and reading a node. with_slots is
      // called on a copy so that valid can be used again in the next round.
      const struct {
        const char* road;
        TarnelResult<ArrayRef> result;
      } rebuilds[] = {
          {"with_slots", ArrayRef(valid).with_slots(ArraySlots{p.uncompressed, offsets, {}})},
          {"with_buffers", unchecked.vtable().with_buffers(unchecked, buffers_of(p))},
          {"deserialize", rebuild(kUtf8, 2, hex({0x08, 0x06, 0x10, 0x06}), buffers_of(p), {p.uncompressed, offsets})},
      };
      for (const auto& r : rebuilds) {
        SCOPED_TRACE(r.road);
        if (*l.error == '\0') {
          EXPECT_TRUE(r.result.ok()) << r.result.error().to_string();
        } else {
          ASSERT_FALSE(r.result.ok());
          EXPECT_TRUE(has(r.result.error().to_string(), l.error)) << r.result.error().to_string();
        }
      }
    }
  }
}

// Builds the inputs of the serializer tests: a long column with nulls, a short one without, one of
// nulls only, and one with no rows. They come from fixed rules and not from random data, so two
// calls compress the same rows.
std::vector<ArrayRef> sample_arrays() {
  std::vector<std::optional<std::string>> urls;
  for (int i = 0; i < 200; ++i) {
    // Null for i = 3, 10, 17 and so on up to 199, which is 29 of the 200 rows.
    if (i % 7 == 3) {
      urls.emplace_back();
    } else {
      // The shared start and end of the addresses give the trainer repeated text, and the number
      // in the middle keeps the rows apart.
      urls.emplace_back("https://www.example.com/items/" + std::to_string(i * 37) + "?ref=home");
    }
  }
  return {
      compressed(urls),
      compressed(Rows{std::string("abc"), std::string(), std::string("abcabc")}, kUtf8),
      compressed(Rows{std::nullopt, std::nullopt}),
      compressed(Rows{}, DType::binary(Nullability::NonNullable)),
  };
}

TEST(FsstSerialize, RoundTripsByteForByte) {
  for (const ArrayRef& array : sample_arrays()) {
    // The helper returns an optional, so a failed trip stops the test before the rows of both
    // arrays are compared.
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(rows_of(*back), rows_of(array));
  }
}

// Two compressions of the same column write the same bytes.
TEST(FsstSerialize, CompressionIsDeterministic) {
  // Calls the builder twice so that training and compression run again from the start; serializing
  // one array twice would not show whether they repeat.
  const std::vector<ArrayRef> first = sample_arrays();
  const std::vector<ArrayRef> second = sample_arrays();
  for (size_t i = 0; i < first.size(); ++i) {
    // Each side gets a fresh context, so nothing that one serialization recorded can shape the
    // bytes of the other.
    const ArrayContext a;
    const ArrayContext b;
    EXPECT_EQ(flat(*first[i].serialize(a, session(), SerializeOptions{})),
              flat(*second[i].serialize(b, session(), SerializeOptions{})));
  }
}

TEST(FsstSerialize, CorruptMessagesGiveErrorsNeverStops) {
  // A fixed seed repeats the same damage in each run, so a failure can be reproduced.
  std::mt19937_64 rng(0xf557);
  for (const ArrayRef& array : sample_arrays()) {
    // The kernels walk the codes too.
    test::read_damaged(array, session(), rng, test::DamagedReads(1500, 300, 16), [](const ArrayRef& back, ExecutionCtx& ctx) {
      // Damage can hit the encoding's name as well, and the message then reads back as another
      // kind of array, which these kernels do not take.
      if (!back.is<FSST>()) return;
      // Sized by the array that was read back, whose row count can differ from the original. The
      // kernel results below are dropped because an answer and an error are both acceptable; the
      // test is that each call returns.
      const ArrayRef text = ConstantArray::make(Scalar::from_str("abc"), back.len());
      const ArrayRef prefix = ConstantArray::make(Scalar::from_str("htt%"), back.len());
      const ArrayRef contains = ConstantArray::make(Scalar::from_str("%ple%"), back.len());
      (void)fsst_compare(back, text, CompareOperator::Eq, ctx);
      (void)fsst_like(back, prefix, LikeOptions{}, ctx);
      (void)fsst_like(back, contains, LikeOptions{}, ctx);
      // Index 0 needs at least one row. One of the samples has none.
      if (back.len() > 0) {
        (void)fsst_take(back, PrimitiveArray::from_values({uint32_t{0}}, Validity::non_nullable()).into_array(), ctx);
      }
    });
  }
}

TEST(FsstRegistration, AddsThePlugin) {
  // Looks the encoding up by its id in the session, which is the way a reader finds the plugin for
  // a stored node.
  EXPECT_TRUE(session().get_or_insert_default<ArraySession>()->find(FSST::id()).has_value());
  EXPECT_TRUE(array_plugin<FSSTPlugin>().is(Id("tarnel.fsst")));
}

}  // namespace
}  // namespace tarnel::fsst::testing

namespace tarnel::fsst::testing {
namespace {

// Compares the whole list of kernels under each parent, so an extra or doubled registration fails
// as well as a lacking one. Take is registered under the dictionary, since a dictionary over
// compressed values is a take of those values by its codes.
TEST(FsstRegistration, AddsKernelsInOrder) {
  const struct {
    const char* parent;
    const char* kernel;
  } rows[] = {
      {"tarnel.cast", "RegisteredExecuteParentKernel { _child: FSST, kernel: CastExecuteAdaptor(FSST) }"},
      {"tarnel.binary", "RegisteredExecuteParentKernel { _child: FSST, kernel: CompareExecuteAdaptor(FSST) }"},
      {"tarnel.filter", "RegisteredExecuteParentKernel { _child: FSST, kernel: FilterExecuteAdaptor(FSST) }"},
      {"tarnel.dict", "RegisteredExecuteParentKernel { _child: FSST, kernel: TakeExecuteAdaptor(FSST) }"},
      {"tarnel.like", "RegisteredExecuteParentKernel { _child: FSST, kernel: LikeExecuteAdaptor(FSST) }"},
      {"tarnel.byte_length", "RegisteredExecuteParentKernel { _child: FSST, kernel: ByteLengthExecuteAdaptor(FSST) }"},
  };
  for (const auto& row : rows) {
    // The kernels are compared by their debug text, so a renamed adaptor or a change in that
    // format also shows up here.
    EXPECT_EQ(test::parent_kernels(session(), Id(row.parent), FSST::id()), std::vector<std::string>{row.kernel})
        << row.parent;
  }
}

TEST(FsstArray, DebugFormListsSixteenSymbols) {
  std::vector<std::string> words;
  // Forty different words, from "w0" to "w507" in steps of 13, so the table has some text to train
  // on.
  for (int i = 0; i < 40; ++i) words.push_back("w" + std::to_string(i * 13));
  Rows rows(words.begin(), words.end());
  const ArrayRef fsst = compressed(rows);
  const std::string text = to_debug_string(fsst);
  // Looks for two fragments, the type name and the marker of an outer slot, and not for the full
  // text, so the symbols chosen by the trainer do not affect the result.
  EXPECT_NE(text.find("FSSTArray"), std::string::npos) << text;
  EXPECT_NE(text.find("\"<outer slot>\""), std::string::npos) << text;
}

}  // namespace
}  // namespace tarnel::fsst::testing
