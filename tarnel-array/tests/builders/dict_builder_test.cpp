// Dictionary builders and dictionary encoding: codes follow first occurrence,
// limits stop the walk at the first row that does not fit, codes never wrap.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/dict/dict_encode.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/builders/dict/dict_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar/utf8_scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/dtypes.hpp"
#include "tarnel/testing/padded_views.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

using Row = std::optional<std::string_view>;

// Builds a view array, nullable unless told otherwise. An empty optional is a null row, which is
// distinct from an empty string.
ArrayRef strings(std::vector<Row> rows, Nullability n = Y) {
  return VarBinViewArray::from_values(rows, DType::utf8(n)).into_array();
}

// The same rows as an offset array with offsets of type O.
template <class O>
ArrayRef varbin_strings(const std::vector<Row>& rows) {
  // Offsets hold one entry more than there are rows, starting at 0; row i covers the bytes from
  // offset i to offset i + 1. A null adds no bytes, so its two offsets are equal, just like those
  // of an empty string, and the validity bits alone tell them apart.
  std::vector<O> offsets{0};
  std::string bytes;
  std::vector<bool> valid;
  for (const Row& r : rows) {
    if (r) bytes += *r;
    // The running total of bytes has to fit `O`. With `uint8_t` that means at most 255 bytes of
    // text over all rows.
    offsets.push_back(static_cast<O>(bytes.size()));
    valid.push_back(r.has_value());
  }
  BitBufferMut bits = BitBufferMut::empty();
  for (bool v : valid) bits.append(v);
  ArrayRef o = PrimitiveArray::from_values(std::span<const O>(offsets), Validity::non_nullable()).into_array();
  ByteBuffer data = ByteBuffer::copy_from({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return VarBinArray::make(std::move(o), std::move(data), DType::utf8(Y),
                           Validity::from_bit_buffer(std::move(bits).freeze(), Y))
      .into_array();
}

// Widens the codes to 64 bits so that tests can compare them whatever width the builder chose. It
// also checks that the codes are non-nullable: a null row is represented by the code of a null
// entry, not by a null code.
std::vector<uint64_t> codes_of(const ArrayRef& codes) {
  ExecutionCtx ctx(array_library_session());
  PrimitiveArray p = *to_primitive(codes, ctx);
  EXPECT_FALSE(codes.dtype().is_nullable());
  return match_each_unsigned_integer_ptype(p.ptype(), [&]<class C>() {
    std::vector<uint64_t> out;
    for (C c : p.as_slice<C>()) out.push_back(c);
    return out;
  });
}

// Reads row by row through `scalar_at`, so it works for a dictionary array as well as for plain
// values. Nulls become `nullopt` and stay distinct from empty strings.
std::vector<std::optional<std::string>> strings_of(const ArrayRef& values) {
  ExecutionCtx ctx(array_library_session());
  std::vector<std::optional<std::string>> out;
  for (uint64_t i = 0; i < values.len(); ++i) {
    Scalar s = *values.scalar_at(i, ctx);
    if (s.is_null()) {
      out.push_back(std::nullopt);
    } else {
      out.push_back(std::string(s.as_utf8().value()->as_str()));
    }
  }
  return out;
}

// Each case encodes one input with a fresh builder, then compares both the codes and the
// dictionary. The number of codes may be smaller than the number of rows, which is how a caller
// sees that a limit ended the walk.
TEST(ByteStringDictBuilder, LimitsAndFirstOccurrence) {
  // These lengths sit on either side of the inlining limit: 12 bytes still fit inside a view, 13
  // need room in a data buffer too.
  const std::string s12(12, 'a'), s13(13, 'b');
  struct Case {
    const char* name;
    std::vector<Row> rows;
    DictLimits limits;
    std::vector<uint64_t> codes;
    std::vector<std::optional<std::string>> values;
  };
  // Stands for no limit. In `DictLimits` the byte limit comes first and the entry limit second.
  const uint64_t kAny = UINT64_MAX;
  // Byte costs are 16 per entry plus the length of a value that isn't inlined. Under 40 bytes two
  // short values take 32 and a third would need 48, so the walk ends. A 13-byte value costs 16 +
  // 13 = 29, which fits 29 but not 28. For a, b, a, c, a with two entries, c ends the walk, and
  // the last a gets no code although it is known.
  const std::vector<Case> cases = {
      {"null entry in first-met order", {"b", std::nullopt, "a", "b", std::nullopt}, {}, {0, 1, 2, 0, 1},
       {"b", std::nullopt, "a"}},
      {"entry limit stops at the first new value", {"a", "b", "a", "c", "a"}, {kAny, 2}, {0, 1, 0}, {"a", "b"}},
      {"a full dictionary still encodes known values", {"a", "a", "b", "a"}, {kAny, 1}, {0, 0}, {"a"}},
      {"16 bytes per view", {"x", "y", "z"}, {40, kAny}, {0, 1}, {"x", "y"}},
      {"a 13-byte value fits exactly", {s13}, {29, kAny}, {0}, {s13}},
      {"a 13-byte value one byte short", {s13}, {28, kAny}, {}, {}},
      {"a 12-byte value costs only its view", {s12}, {16, kAny}, {0}, {s12}},
      {"the empty string is not the null entry", {"", std::nullopt, ""}, {}, {0, 1, 0}, {"", std::nullopt}},
      {"a null counts against the entry limit", {"a", std::nullopt}, {kAny, 1}, {0}, {"a"}},
      {"all null", {std::nullopt, std::nullopt, std::nullopt}, {}, {0, 0, 0}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionCtx ctx(array_library_session());
    const ArrayRef input = strings(c.rows);
    std::unique_ptr<DictBuilder> builder = new_dict_builder(input, c.limits);
    TarnelResult<ArrayRef> codes = builder->encode(input, ctx);
    ASSERT_TRUE(codes.ok()) << codes.error().to_string();
    EXPECT_EQ(codes_of(*codes), c.codes);
    // The values are taken after encoding and hold just the entries that were admitted; a value
    // refused by a limit must not appear.
    EXPECT_EQ(strings_of(builder->take_values()), c.values);
  }
}

// The same rows as views and with three offset types must give the same dictionary. They include a
// repeated long value, a null and an empty string, and the last two must get separate codes, 1 and
// 3.
TEST(ByteStringDictBuilder, EveryInputFormGivesTheSameCodes) {
  const std::vector<Row> rows = {"long value of many bytes", std::nullopt, "a", "long value of many bytes", ""};
  const std::vector<ArrayRef> inputs = {strings(rows), varbin_strings<int32_t>(rows), varbin_strings<uint8_t>(rows),
                                        varbin_strings<int64_t>(rows)};
  for (const ArrayRef& input : inputs) {
    SCOPED_TRACE(input.encoding_id().as_str());
    ExecutionCtx ctx(array_library_session());
    std::unique_ptr<DictBuilder> builder = new_dict_builder(input, {});
    EXPECT_EQ(codes_of(*builder->encode(input, ctx)), (std::vector<uint64_t>{0, 1, 2, 0, 3}));
    EXPECT_EQ(strings_of(builder->take_values()),
              (std::vector<std::optional<std::string>>{"long value of many bytes", std::nullopt, "a", ""}));
  }
}

// The dictionary key of a short value must depend on its bytes and length, never on the unused
// bytes of its view. The string literals use the `s` suffix because a plain character pointer
// would be cut at the first zero byte.
TEST(ByteStringDictBuilder, InlinedValuesAreTheirBytesAndLengthAlone) {
  using namespace std::string_literals;
  // Values of every inlined length and one longer, values that differ only
  // in a trailing zero byte, and each again in another order.
  std::vector<std::string> distinct = {""s, "\0"s, "a"s, "a\0"s, "ab\0\0"s, "abcd"s, "abcd\0"s};
  // Adds lengths 5 to 13, which brings the list to 16 distinct strings, the last of them too long
  // to be inlined.
  for (size_t len = 5; len <= BinaryView::MAX_INLINED_SIZE + 1; ++len) distinct.push_back(std::string(len, 'x'));
  std::vector<std::string> rows = distinct;
  // The second half repeats the strings in reverse, so each one is looked up after the dictionary
  // already holds it.
  rows.insert(rows.end(), distinct.rbegin(), distinct.rend());
  std::vector<uint64_t> expected;
  for (size_t i = 0; i < distinct.size(); ++i) expected.push_back(i);
  // The condition compares before it decrements, so the body sees 15 down to 0 and the unsigned
  // index doesn't wrap inside the loop.
  for (size_t i = distinct.size(); i-- > 0;) expected.push_back(i);
  // The fills are chosen to cause confusion. Zero makes "a" and "a\0" share the same view bytes
  // apart from the length, 'x' does the same for five and twelve x's, and 0xff makes a view differ
  // from the zero-filled one for the same value.
  for (const uint8_t fill : {uint8_t{0}, uint8_t{0xff}, uint8_t{'x'}}) {
    SCOPED_TRACE(int{fill});
    ExecutionCtx ctx(array_library_session());
    const ArrayRef input = test::views_with_padding(rows, fill, DType::utf8(N));
    std::unique_ptr<DictBuilder> builder = new_dict_builder(input, {});
    EXPECT_EQ(codes_of(*builder->encode(input, ctx)), expected);
    // The entries hold clean views: equal to those of the values themselves.
    const ArrayRef values = builder->take_values();
    const ArrayRef clean = test::views_with_padding(distinct, 0, DType::utf8(N));
    ASSERT_EQ(values.len(), distinct.size());
    for (uint64_t i = 0; i < distinct.size(); ++i) {
      EXPECT_EQ(VarBinViewArray::from_array(values)->views()[i].len(), distinct[i].size());
      // Views are compared whole just for inlined values. A longer value's view refers to a place
      // in a buffer, and that place need not be the same in both arrays.
      if (distinct[i].size() <= BinaryView::MAX_INLINED_SIZE) {
        EXPECT_EQ(VarBinViewArray::from_array(values)->views()[i], VarBinViewArray::from_array(clean)->views()[i]);
      }
    }
  }
}

// The builder keeps its entries between calls, so a column can be encoded chunk by chunk against
// one dictionary.
TEST(ByteStringDictBuilder, OneDictionaryAcrossCalls) {
  ExecutionCtx ctx(array_library_session());
  std::unique_ptr<DictBuilder> builder = new_dict_builder(strings({"x"}), {});
  EXPECT_EQ(codes_of(*builder->encode(strings({"x", "y"}), ctx)), (std::vector<uint64_t>{0, 1}));
  // y keeps the code 1 it got in the first call, and z takes the next free code, 2.
  EXPECT_EQ(codes_of(*builder->encode(strings({"y", "z"}), ctx)), (std::vector<uint64_t>{1, 2}));
  // Another encoding of the same type is executed to views first.
  const ArrayRef constant = ConstantArray::make(Scalar::from_str("z"), 5);
  EXPECT_EQ(codes_of(*builder->encode(constant, ctx)), (std::vector<uint64_t>(5, 2)));
  EXPECT_EQ(strings_of(builder->take_values()), (std::vector<std::optional<std::string>>{"x", "y", "z"}));
}

// The dictionary's validity is derived from its entries and from the input's nullability. A
// nullable input without nulls gives AllValid, not NonNullable, so the dtype is preserved.
TEST(ByteStringDictBuilder, ValuesKeepTheInputTypeAndValidity) {
  ExecutionCtx ctx(array_library_session());
  struct Case {
    ArrayRef input;
    Validity::Kind expected;
  };
  const std::vector<Case> cases = {
      {strings({"a"}, N), Validity::Kind::NonNullable},
      {strings({"a"}, Y), Validity::Kind::AllValid},
      {strings({std::nullopt}, Y), Validity::Kind::AllInvalid},
      {strings({"a", std::nullopt}, Y), Validity::Kind::Array},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DictBuilder> builder = new_dict_builder(c.input, {});
    ASSERT_TRUE(builder->encode(c.input, ctx).ok());
    const ArrayRef values = builder->take_values();
    EXPECT_EQ(values.dtype(), c.input.dtype());
    EXPECT_EQ(values.validity()->kind(), c.expected);
  }
  // Nothing encoded: empty values with their one (empty) data buffer.
  std::unique_ptr<DictBuilder> fresh = new_dict_builder(strings({}, N), {});
  const ArrayRef empty = fresh->take_values();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(VarBinViewArray::from_array(empty)->buffers()->size(), 1u);
}

// `VarBinArray::make` accepts these offsets, so encoding is where they are found. Bytes outside
// the buffer must not be read.
TEST(ByteStringDictBuilder, OffsetsOutsideTheBytesAreAnErrorAndChangeNothing) {
  ExecutionCtx ctx(array_library_session());
  // Row 1 runs backwards and row 2 past the 4 bytes.
  for (std::vector<int32_t> offsets : {std::vector<int32_t>{0, 2, 1, 4}, std::vector<int32_t>{0, 2, 2, 9}}) {
    ArrayRef o = PrimitiveArray::from_values(std::span<const int32_t>(offsets), Validity::non_nullable()).into_array();
    const ArrayRef bad = VarBinArray::make(std::move(o), ByteBuffer::copy_from(std::vector<uint8_t>{'a', 'b', 'c', 'd'}),
                                           DType::binary(N), Validity::non_nullable())
                             .into_array();
    std::unique_ptr<DictBuilder> builder = new_dict_builder(bad, {});
    EXPECT_FALSE(builder->encode(bad, ctx).ok());
    // Row 0 is well formed in both inputs, covering bytes 0 to 2, yet it leaves no entry: a failed
    // encode adds nothing to the dictionary.
    EXPECT_EQ(builder->take_values().len(), 0u);
  }
}

// The code type is settled when the builder is created, before any row is encoded.
TEST(DictBuilder, CodeWidthFollowsTheEntryLimit) {
  const ArrayRef text = strings({"a"});
  const ArrayRef u32s = PrimitiveArray::from_values<uint32_t>({1}, Validity::non_nullable()).into_array();
  const ArrayRef u8s = PrimitiveArray::from_values<uint8_t>({1}, Validity::non_nullable()).into_array();
  const ArrayRef i64s = PrimitiveArray::from_values<int64_t>({1}, Validity::non_nullable()).into_array();
  struct Case {
    ArrayRef input;
    DictLimits limits;
    PType codes;
  };
  // The entry limit itself must fit the code type. 255 fits U8 while 256 moves to U16, although
  // 256 entries would need no code above 255. For the u32 case, 400 bytes would hold 100 values,
  // but the entry limit of 1000 decides and gives U16.
  const std::vector<Case> cases = {
      {text, {UINT64_MAX, 255}, PType::U8},
      {text, {UINT64_MAX, 256}, PType::U16},
      {text, {UINT64_MAX, 65'536}, PType::U32},
      {text, {}, PType::U64},
      // The width follows the entry limit, not the byte limit, and is never wider than the values.
      {u32s, {400, 1000}, PType::U16},
      {u32s, {}, PType::U32},
      {u8s, {}, PType::U8},
      {i64s, {}, PType::U64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(new_dict_builder(c.input, c.limits)->codes_ptype(), c.codes);
  }
}

// A null row stores `T{}` under its clear validity bit. The value alone therefore can't tell a
// null from a real zero, which the tests below rely on.
template <class T>
ArrayRef nullable_values(std::vector<std::optional<T>> rows) {
  std::vector<T> values;
  BitBufferMut bits = BitBufferMut::empty();
  for (const auto& r : rows) {
    values.push_back(r.value_or(T{}));
    bits.append(r.has_value());
  }
  return PrimitiveArray::from_values(std::span<const T>(values), Validity::from_bit_buffer(std::move(bits).freeze(), Y))
      .into_array();
}

// Primitive values are keyed by their bits, the null has an entry of its own, and the byte limit
// counts the size of the value type.
TEST(PrimitiveValueDictBuilder, BitPatternsAndLimits) {
  ExecutionCtx ctx(array_library_session());
  {
    SCOPED_TRACE("0.0 and -0.0 are two entries");
    const ArrayRef input = PrimitiveArray::from_values<double>({0.0, -0.0, 1.5, 0.0}, Validity::non_nullable()).into_array();
    // 0.0 and -0.0 compare equal as numbers but differ in the sign bit. Merging them would lose
    // the sign on decoding, so they get codes 0 and 1, and the final 0.0 finds code 0 again.
    EXPECT_EQ(codes_of(*new_dict_builder(input, {})->encode(input, ctx)), (std::vector<uint64_t>{0, 1, 2, 0}));
  }
  {
    SCOPED_TRACE("the null entry holds 0 but is not the value 0");
    const ArrayRef input = nullable_values<int16_t>({7, std::nullopt, 7, std::nullopt, 0});
    std::unique_ptr<DictBuilder> builder = new_dict_builder(input, {});
    // The null takes code 1 when first met. The real 0 in the last row must not match it although
    // both store 0, so it gets code 2.
    EXPECT_EQ(codes_of(*builder->encode(input, ctx)), (std::vector<uint64_t>{0, 1, 0, 1, 2}));
    const ArrayRef values = builder->take_values();
    ASSERT_EQ(values.len(), 3u);
    EXPECT_EQ(*values.scalar_at(0, ctx), Scalar::primitive<int16_t>(7, Y));
    EXPECT_TRUE(values.scalar_at(1, ctx)->is_null());
    EXPECT_EQ(*values.scalar_at(2, ctx), Scalar::primitive<int16_t>(0, Y));
  }
  {
    SCOPED_TRACE("the byte limit in whole values");
    const ArrayRef input = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable()).into_array();
    // Each value costs 4 bytes, so 8 bytes admit two entries and the third value ends the walk.
    EXPECT_EQ(codes_of(*new_dict_builder(input, {8, UINT64_MAX})->encode(input, ctx)), (std::vector<uint64_t>{0, 1}));
  }
  {
    SCOPED_TRACE("nothing encoded");
    const ArrayRef input = PrimitiveArray::from_values<float>({}, Validity::non_nullable()).into_array();
    // Values can be taken without encoding anything; the result is empty but typed like the input.
    const ArrayRef values = new_dict_builder(input, {})->take_values();
    EXPECT_EQ(values.len(), 0u);
    EXPECT_EQ(values.dtype(), DType::primitive(PType::F32, N));
  }
}

// Decimals are keyed by their stored integers in the first array's storage
// width: a chunk stored narrower joins the same dictionary, a wider one or
// another decimal type is refused, and the values keep the decimal type.
TEST(DecimalDictBuilder, OneDictionaryAcrossStorageWidths) {
  ExecutionCtx ctx(array_library_session());
  const DecimalDType money(12, 2);
  const auto i64s = [](std::vector<int64_t> values, DecimalDType type) {
    return DecimalArray::new_i64(Buffer<int64_t>::copy_from(values), type, Validity::non_nullable());
  };
  // Row 2 is null, so the 0 stored there isn't a value of the column.
  const Validity third_null = Validity::from_bit_buffer(BitBuffer::from_bools(std::array{true, true, false, true}), Y);
  const ArrayRef wide =
      DecimalArray::new_i128(Buffer<__int128>::copy_from(std::vector<__int128>{-5, 7, 0, -5}), money, third_null);
  const ArrayRef narrow = i64s({7, 9}, money);

  std::unique_ptr<DictBuilder> builder = new_dict_builder(wide, {});
  EXPECT_EQ(codes_of(*builder->encode(wide, ctx)), (std::vector<uint64_t>{0, 1, 2, 0}));
  // The chunk is stored as I64 while the dictionary was started from I128. 7 is found under code
  // 1, and 9 comes after the null entry's code 2 and gets 3. A non-nullable chunk may join a
  // nullable dictionary.
  EXPECT_EQ(codes_of(*builder->encode(narrow, ctx)), (std::vector<uint64_t>{1, 3}));
  // Precision and width would do, but the scale is 3 instead of 2. The refused call adds no entry,
  // as the count of 4 below confirms.
  EXPECT_EQ(builder->encode(i64s({1}, DecimalDType(12, 3)), ctx).error().kind(), ErrorKind::MismatchedTypes);
  const ArrayRef values = builder->take_values();
  EXPECT_EQ(values.dtype(), DType::decimal(money, Y));
  ASSERT_EQ(values.len(), 4u);
  // The text shows the stored integer, 7, with precision and scale beside it, not the scaled
  // number.
  EXPECT_EQ(values.scalar_at(1, ctx)->to_string(), "decimal128(7, precision=12, scale=2)");
  EXPECT_EQ(values.scalar_at(3, ctx)->to_string(), "decimal128(9, precision=12, scale=2)");
  EXPECT_TRUE(values.scalar_at(2, ctx)->is_null());

  // A builder started from I64 refuses I128 storage by its width, although the values here, such
  // as -5 and 7, would fit.
  EXPECT_EQ(new_dict_builder(narrow, {})->encode(wide, ctx).error().to_string(),
            "Other error: Cannot downcast decimal values from I128 to I64. Only upcasting is supported.");
}

// After `take_values` the builder starts a new dictionary: codes of a second
// use index the second values, whatever the first dictionary held.
TEST(DictBuilder, ADictionaryTakenLeavesNoEntryBehind) {
  struct Case {
    const char* name;
    ArrayRef first;
    ArrayRef second;
  };
  // At 40 bytes these values are too long to be inlined, so the string case covers entries with
  // buffer bytes as well as entries held in the view.
  const std::string long_a(40, 'a'), long_b(40, 'b');
  const std::vector<Case> cases = {
      {"strings, short and long, with nulls", strings({"x", long_a, std::nullopt, "y"}),
       strings({long_b, "y", std::nullopt, long_a, "x"})},
      {"integers with nulls", nullable_values<int32_t>({5, std::nullopt, 6}),
       nullable_values<int32_t>({7, 6, std::nullopt, 5})},
  };
  ExecutionCtx ctx(array_library_session());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DictBuilder> builder = new_dict_builder(c.first, {});
    ASSERT_TRUE(builder->encode(c.first, ctx).ok());
    // The rows of each first input are distinct, with the null counted once, so the dictionary is
    // as long as the input.
    EXPECT_EQ(builder->take_values().len(), c.first.len());
    // The second input repeats values of the first in another order. An entry left behind would
    // give y its old code 3, where the new dictionary must give it 1.
    const std::vector<uint64_t> codes = codes_of(*builder->encode(c.second, ctx));
    const ArrayRef values = builder->take_values();
    ASSERT_EQ(codes.size(), c.second.len());
    EXPECT_EQ(values.len(), c.second.len());  // every value of the second is new to it
    for (uint64_t i = 0; i < codes.size(); ++i) {
      // The code is checked against the dictionary length before it is used as an index. Decoding
      // each row must then give back the input, nulls included.
      ASSERT_LT(codes[i], values.len()) << "row " << i;
      EXPECT_EQ(*values.scalar_at(codes[i], ctx), *c.second.scalar_at(i, ctx)) << "row " << i;
    }
  }
}

// Codes for 8-bit values are 8 bits wide even without a limit, so the code type itself can run
// out.
TEST(PrimitiveValueDictBuilder, AFullCodeTypeEndsTheWalkInsteadOfWrapping) {
  // 256 distinct bytes use every 8-bit code; the null after them would need code 256.
  std::vector<std::optional<uint8_t>> rows;
  // The counter is an `int` because a `uint8_t` would wrap to 0 before reaching 256 and the loop
  // would never end.
  for (int v = 0; v < 256; ++v) rows.push_back(static_cast<uint8_t>(v));
  rows.push_back(std::nullopt);
  // 0 is already in the dictionary, but it stands after the row that ended the walk. It gets no
  // code, so the result has 256 codes, not 257.
  rows.push_back(uint8_t{0});
  const ArrayRef input = nullable_values<uint8_t>(rows);
  ExecutionCtx ctx(array_library_session());
  std::unique_ptr<DictBuilder> builder = new_dict_builder(input, {});
  const std::vector<uint64_t> codes = codes_of(*builder->encode(input, ctx));
  ASSERT_EQ(codes.size(), 256u);
  EXPECT_EQ(codes.back(), 255u);
  EXPECT_EQ(builder->take_values().len(), 256u);

  // Encoding in full can't return a shortened result, so it reports an error. The 258 rows are the
  // 256 values, the null and the last 0.
  TarnelResult<ArrayRef> all = dict_encode_all(input, ctx);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().to_string(), "Other error: must have encoded all 258 elements, but only encoded 256");
}

// An all-null input asks for the null entry once, whatever its length: also
// with no rows at all, so the next call's first value comes after it.
TEST(DictBuilder, AnEmptyAllNullInputStillMakesTheNullEntry) {
  // An offset array for zero rows still has its one starting offset.
  const ArrayRef no_offsets = PrimitiveArray::from_values<uint32_t>({0}, Validity::non_nullable()).into_array();
  struct Case {
    const char* name;
    ArrayRef empty;
    ArrayRef one_value;
  };
  const Case cases[] = {
      {"primitive", PrimitiveArray::from_values<int32_t>({}, Validity::all_invalid()).into_array(),
       nullable_values<int32_t>({7})},
      {"bytes", VarBinArray::make(no_offsets, ByteBuffer(), DType::utf8(Y), Validity::all_invalid()).into_array(),
       strings({"x"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionCtx ctx(array_library_session());
    std::unique_ptr<DictBuilder> builder = new_dict_builder(c.empty, {});
    // No rows give no codes, yet the call has added the null entry, which holds code 0. The first
    // real value of the next call therefore gets code 1.
    EXPECT_EQ(codes_of(*builder->encode(c.empty, ctx)), std::vector<uint64_t>{});
    EXPECT_EQ(codes_of(*builder->encode(c.one_value, ctx)), std::vector<uint64_t>{1});
    const ArrayRef values = builder->take_values();
    ASSERT_EQ(values.len(), 2u);
    EXPECT_TRUE(values.scalar_at(0, ctx)->is_null());
    EXPECT_FALSE(values.scalar_at(1, ctx)->is_null());
  }
}

// The full encoder picks the narrowest code type for the entries actually found, unlike the
// builder, whose code type for 64-bit values without a limit is U64.
TEST(DictEncode, NarrowsCodesAndMarksEveryValueReferenced) {
  ExecutionCtx ctx(array_library_session());
  auto distinct = [](int64_t count) {
    std::vector<int64_t> values;
    // Multiples of 7 all become 0. For 350 rows that is 50 rows sharing one entry and 300 other
    // values, so 301 entries, too many for 8-bit codes.
    for (int64_t i = 0; i < count; ++i) values.push_back(i % 7 == 0 ? 0 : i);  // repeats keep codes small
    return PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::non_nullable()).into_array();
  };
  struct Case {
    const char* name;
    ArrayRef input;
    PType codes;
    uint64_t values;
  };
  const std::vector<Case> cases = {
      {"empty", distinct(0), PType::U8, 0},
      {"few values", distinct(4), PType::U8, 4},
      {"more than 256 values", distinct(350), PType::U16, 301},
      {"all null", nullable_values<int64_t>({std::nullopt, std::nullopt}), PType::U8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TarnelResult<ArrayRef> result = dict_encode_all(c.input, ctx);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    const DictArray dict = *DictArray::from_array(*result);
    EXPECT_EQ(dict.len(), c.input.len());
    EXPECT_EQ(dict.codes().dtype(), DType::primitive(c.codes, N));
    EXPECT_EQ(dict.values().len(), c.values);
    // Each entry was made because some row needed it, so the dictionary can be marked as fully
    // referenced without scanning the codes.
    EXPECT_TRUE(dict.all_values_referenced());
  }
  // A limit cuts the result short, still fully referenced.
  TarnelResult<ArrayRef> limited = dict_encode_limited(strings({"a", "b", "c"}), {UINT64_MAX, 2}, ctx);
  ASSERT_TRUE(limited.ok());
  // A limited encode succeeds with fewer rows where the full one fails, so the caller has to
  // compare lengths to learn how far it got.
  EXPECT_EQ(limited->len(), 2u);
  EXPECT_TRUE(DictArray::from_array(*limited)->all_values_referenced());
  // The helper reads the dictionary array itself, so this checks that codes and values decode to
  // the first two rows.
  EXPECT_EQ(strings_of(*limited), (std::vector<std::optional<std::string>>{"a", "b"}));
}

// A boolean array has no dictionary builder. Asking for one stops at creation instead of returning
// an error, so a caller has to check the type beforehand.
TEST(DictBuilderDeathTest, OtherEncodingsStop) {
  const ArrayRef bools = BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array();
  EXPECT_STOPS(new_dict_builder(bools, {}), "Can only encode primitive or varbin/view arrays");
}

}  // namespace
}  // namespace tarnel
