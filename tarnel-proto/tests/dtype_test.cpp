/*
 * Checks DTypeProto against hand-written wire bytes: first what the type kinds encode to, then how
 * decoding treats unknown fields, repeated fields, malformed input and deep nesting. Most tests
 * are tables whose rows go through one shared loop, with expect_wire pairing a message with its
 * hex and decode_error_of turning bad bytes into text that is compared with failed. Messages are
 * built with dtype and nested_lists, while from_hex and wrap_in_list supply raw bytes for input
 * that needs unknown fields or broken lengths. The tests share no state, so their order does not
 * matter.
 */
#include "tarnel/proto/dtype.hpp"

#include <gtest/gtest.h>

#include "tarnel/testing/proto_wire_check.hpp"

namespace tarnel::proto {
namespace {

using testing::decode_error_of;
using testing::expect_wire;
using testing::failed;
using testing::from_hex;

DTypeProto dtype(DTypeProto::DtypeType kind) { return DTypeProto{.dtype_type = std::move(kind)}; }

// Wraps `inner` in `depth` List levels, from the inside out. Depth 0 returns `inner` unchanged.
DTypeProto nested_lists(int depth, DTypeProto inner) {
  // The tree built so far is moved into the new List before the result is assigned back to
  // `inner`, so a round adds one level on top of the old tree.
  for (int i = 0; i < depth; ++i) inner = dtype(List{.element_type = std::move(inner)});
  return inner;
}

// A scalar at its default is left out inside an arm, but the arm itself is still written:
// Primitive type 0 gives `1a 00`, and only a message with no arm gives no bytes. Repeated names
// and present metadata are written even when empty, which is why `0a 00` and `1a 00` appear in the
// Struct and Extension rows.
TEST(DTypeProtoWire, EveryKindHasItsBytes) {
  // Negative 32-bit values are sign-extended to 64 bits and take ten varint bytes. For scale -2
  // the Decimal body is `08 0a` (2 bytes), the key `10` (1 byte) and ten value bytes, 13 in all,
  // hence the length `0d`.
  const struct {
    const char* what;
    DTypeProto message;
    const char* hex;
  } cases[] = {
      {"no arm", DTypeProto{}, ""},
      {"null", dtype(Null{}), "0a 00"},
      {"bool", dtype(Bool{}), "12 00"},
      {"nullable bool", dtype(Bool{.nullable = true}), "12 02 08 01"},
      {"i32?", dtype(Primitive{.type = 6, .nullable = true}), "1a 04 08 06 10 01"},
      {"u8 (type 0 elided)", dtype(Primitive{.type = 0}), "1a 00"},
      {"decimal(10,-2)", dtype(Decimal{.precision = 10, .scale = -2}), "22 0d 08 0a 10 fe ff ff ff ff ff ff ff ff 01"},
      {"decimal?", dtype(Decimal{.precision = 76, .scale = 5, .nullable = true}), "22 06 08 4c 10 05 18 01"},
      {"utf8?", dtype(Utf8{.nullable = true}), "2a 02 08 01"},
      {"binary", dtype(Binary{}), "32 00"},
      {"struct with an empty name and an empty type",
       dtype(Struct{.names = {"", "a"}, .dtypes = {DTypeProto{}, dtype(Bool{})}}),
       "3a 0b 0a 00 0a 01 61 12 00 12 02 12 00"},
      {"list(utf8?)", dtype(List{.element_type = dtype(Utf8{.nullable = true})}), "42 06 0a 04 2a 02 08 01"},
      {"list of a type with no arm", dtype(List{.element_type = DTypeProto{}, .nullable = true}), "42 04 0a 00 10 01"},
      {"list without element type", dtype(List{}), "42 00"},
      {"extension with empty metadata",
       dtype(Extension{.id = "x", .storage_dtype = dtype(Null{}), .metadata = std::vector<uint8_t>{}}),
       "4a 09 0a 01 78 12 02 0a 00 1a 00"},
      {"extension without metadata", dtype(Extension{.id = "x", .storage_dtype = dtype(Null{})}),
       "4a 07 0a 01 78 12 02 0a 00"},
      {"extension metadata", dtype(Extension{.metadata = std::vector<uint8_t>{1, 2}}), "4a 04 1a 02 01 02"},
      {"fixed_size_list(i32)[3]", dtype(FixedSizeList{.element_type = dtype(Primitive{.type = 6}), .size = 3}),
       "52 08 0a 04 1a 02 08 06 10 03"},
      {"variant?", dtype(Variant{.nullable = true}), "5a 02 08 01"},
      {"union?", dtype(Union{.nullable = true}), "62 02 20 01"},
      {"primitive code -1", dtype(Primitive{.type = -1}), "1a 0b 08 ff ff ff ff ff ff ff ff ff 01"},
      {"primitive code 11", dtype(Primitive{.type = 11}), "1a 02 08 0b"},
  };
  for (const auto& c : cases) {
    // The label is attached to failures inside the helper, which would otherwise not tell which
    // row broke.
    SCOPED_TRACE(c.what);
    expect_wire(c.message, c.hex);
  }
}

TEST(DTypeProtoWire, FieldNamesKeepEmptyNames) {
  expect_wire(FieldNamesProto{.names = {"a", "", "bc"}}, "0a 01 61 0a 00 0a 02 62 63");
  expect_wire(FieldNamesProto{}, "");
}

// A key is the field number times 8 plus the wire type. `68`, `69`, `6a`, `6b` and `6d` are all
// field 13 with wire types 0, 1, 2, 3 and 5, and the Bool arm `12 00` that follows proves that the
// skip ended on the right byte. In the group row, `6b` and `73` open fields 13 and 14, and `74`
// and `6c` close them in reverse order.
TEST(DTypeProtoDecode, UnknownFieldsAreSkippedWherever) {
  const struct {
    const char* hex;
    DTypeProto expected;
  } cases[] = {
      // Union declares only field 4.
      {"62 02 08 01", dtype(Union{})},
      {"62 04 08 01 20 01", dtype(Union{.nullable = true})},
      // Top level: varint, 64-bit, length-delimited, 32-bit, and a group holding a group.
      {"68 05 12 00", dtype(Bool{})},
      {"69 01 02 03 04 05 06 07 08 12 00", dtype(Bool{})},
      {"6a 02 ff ff 12 00", dtype(Bool{})},
      {"6d 01 02 03 04 12 00", dtype(Bool{})},
      {"6b 73 08 01 74 6c 12 00", dtype(Bool{})},
      // Inside a nested message.
      {"12 04 18 07 08 01", dtype(Bool{.nullable = true})},
      {"12 06 1b 08 01 1c 08 01", dtype(Bool{.nullable = true})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto decoded = DTypeProto::decode(from_hex(c.hex));
    // A failed decode holds no message, so the test stops here before the dereference below.
    ASSERT_TRUE(decoded.ok()) << decoded.decode_error().to_string();
    EXPECT_TRUE(*decoded == c.expected);
  }
}

TEST(DTypeProtoDecode, RepeatedOccurrencesMerge) {
  // Two Primitive arms: the second sets only `nullable`, so `type` stays.
  auto merged = DTypeProto::decode(from_hex("1a 04 08 06 10 01  1a 02 10 00"));
  ASSERT_TRUE(merged.ok());
  EXPECT_TRUE(*merged == dtype(Primitive{.type = 6, .nullable = false}));

  // Another arm replaces the Primitive, starting from its default.
  auto replaced = DTypeProto::decode(from_hex("1a 04 08 06 10 01  12 00"));
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(*replaced == dtype(Bool{}));

  // A message field merges into the element type already present; the later
  // scalar value wins.
  auto list = DTypeProto::decode(from_hex("42 06 0a 04 1a 02 08 06  42 06 0a 02 1a 00 10 01"));
  ASSERT_TRUE(list.ok());
  // The second element type is `1a 00`, a Primitive with no fields, so type 6 from the first
  // occurrence survives. The trailing `10 01` sets nullable on the List itself.
  EXPECT_TRUE(*list == dtype(List{.element_type = dtype(Primitive{.type = 6}), .nullable = true}));

  // Repeated fields append; names and dtypes need not agree in length here.
  auto fields = DTypeProto::decode(from_hex("3a 05 0a 01 61 12 00  3a 03 0a 01 62"));
  ASSERT_TRUE(fields.ok());
  // The first chunk brings name a and one dtype, the second brings only name b, which leaves two
  // names beside one dtype.
  EXPECT_TRUE(*fields == dtype(Struct{.names = {"a", "b"}, .dtypes = {DTypeProto{}}}));

  // Metadata takes the last occurrence.
  auto ext = DTypeProto::decode(from_hex("4a 04 1a 02 01 02  4a 02 1a 00"));
  ASSERT_TRUE(ext.ok());
  // `1a 00` is a present field of length zero, so the expected metadata is an empty vector and not
  // an absent value.
  EXPECT_TRUE(*ext == dtype(Extension{.metadata = std::vector<uint8_t>{}}));
}

// The pairs of message and field run from the innermost outwards, because they are added while the
// error travels up. A wire type that does not fit a known field is reported before its payload is
// read, so the lone byte `0c` already gives that error.
TEST(DTypeProtoDecode, ErrorsNameMessageAndField) {
  // Three ways of running short have different texts. `12 05 08` announces 5 bytes with 1 left, a
  // buffer underflow. `12 01 08 01` announces 1 byte, but the value after key `08` lies beyond it,
  // so the length is exceeded. `12 01 08` ends where a varint should start, an invalid varint.
  const struct {
    const char* hex;
    const char* detail;
  } cases[] = {
      {"12 02 0a 00", "Bool.nullable: DType.dtype_type: invalid wire type: LengthDelimited (expected Varint)"},
      {"08 00", "DType.dtype_type: invalid wire type: Varint (expected LengthDelimited)"},
      {"0c", "DType.dtype_type: invalid wire type: EndGroup (expected LengthDelimited)"},
      {"42 04 0a 02 12 02", "DType.dtype_type: List.element_type: DType.dtype_type: buffer underflow"},
      {"42 06 0a 04 12 02 0a 00",
       "Bool.nullable: DType.dtype_type: List.element_type: DType.dtype_type: invalid wire type: LengthDelimited "
       "(expected Varint)"},
      {"12 01 08 01", "DType.dtype_type: delimited length exceeded"},
      {"12 05 08", "DType.dtype_type: buffer underflow"},
      {"12 01 08", "Bool.nullable: DType.dtype_type: invalid varint"},
      {"1a 02 08 80", "Primitive.type: DType.dtype_type: invalid varint"},
      {"3a 02 0a 80", "Struct.names: DType.dtype_type: invalid varint"},
      {"3a 02 0a 01", "Struct.names: DType.dtype_type: buffer underflow"},
      {"3a 03 0a 01 c0", "Struct.names: DType.dtype_type: invalid string value: data is not UTF-8 encoded"},
      {"4a 03 0a 01 ff", "Extension.id: DType.dtype_type: invalid string value: data is not UTF-8 encoded"},
      {"4a 02 12 05", "Extension.storage_dtype: DType.dtype_type: buffer underflow"},
      {"52 02 10 ff", "FixedSizeList.size: DType.dtype_type: invalid varint"},
      {"22 02 18 80", "Decimal.nullable: DType.dtype_type: invalid varint"},
      // Errors of keys and of skipped fields carry the pairs of the messages around them only.
      {"80 80 80 80 10", "invalid key value: 4294967296"},
      {"0e", "invalid wire type value: 6"},
      {"00", "invalid tag value: 0"},
      {"05", "invalid tag value: 0"},
      {"07", "invalid wire type value: 7"},
      {"80", "invalid varint"},
      {"12 02 0e 00", "DType.dtype_type: invalid wire type value: 6"},
      {"6c", "unexpected end group tag"},
      {"6b 74", "unexpected end group tag"},
      {"6b 08 01", "invalid varint"},
      {"6a 05 00", "buffer underflow"},
      {"69 00 00", "buffer underflow"},
      {"6d 00", "buffer underflow"},
      {"62 03 6a 05 00", "DType.dtype_type: buffer underflow"},
  };
  // The key rows follow from the same arithmetic: `80 80 80 80 10` is 16 shifted left by 28, or
  // 4294967296, one more than 32 bits can hold. `07` has both field number 0 and wire type 7, and
  // the wire type is the one reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(decode_error_of<DTypeProto>(c.hex), failed(c.detail));
  }
}

// The budget is 100 units. Entering the List arm takes one and entering its element type another,
// so 49 lists spend 98 and the Bool arm takes the 99th.
TEST(DTypeProtoDecode, NestingBudgetCountsTwoLevelsPerList) {
  auto encoded = [](int depth) { return encode_to_vec(nested_lists(depth, dtype(Bool{.nullable = true}))); };

  auto deepest = DTypeProto::decode(encoded(49));
  ASSERT_TRUE(deepest.ok()) << deepest.decode_error().to_string();
  EXPECT_TRUE(*deepest == nested_lists(49, dtype(Bool{.nullable = true})));

  // Fifty lists use up all 100 units, so the Bool arm inside the last element cannot be entered.
  auto too_deep = DTypeProto::decode(encoded(50));
  ASSERT_FALSE(too_deep.ok());
  const DecodeError& error = too_deep.decode_error();
  EXPECT_EQ(error.description(), "recursion limit reached");
  // Two frames for each of the 50 lists, plus one for the arm that failed.
  ASSERT_EQ(error.stack().size(), 101u);
  // Index 0 is the innermost frame and index 100 the outermost. Both are DType.dtype_type, since
  // the chain starts and ends at a DType.
  EXPECT_EQ(error.stack()[0], (DecodeError::Frame{"DType", "dtype_type"}));
  EXPECT_EQ(error.stack()[1], (DecodeError::Frame{"List", "element_type"}));
  EXPECT_EQ(error.stack()[100], (DecodeError::Frame{"DType", "dtype_type"}));
}

// `payload` as the element type of a List arm of a DTypeProto.
std::vector<uint8_t> wrap_in_list(const std::vector<uint8_t>& payload) {
  // Builds a field from a one-byte key, a varint length and the body, without using the encoder
  // under test.
  auto length_delimited = [](uint8_t key, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out{key};
    // The length goes out seven bits at a time, lowest first, with the high bit set while more
    // follow. The break comes after the push, so an empty body still gets its length byte 00.
    // Longer lengths are needed here: a body of 128 bytes gets `80 01`, and fifty levels of at
    // least four bytes each pass that size.
    for (uint64_t n = body.size();; n >>= 7) {
      out.push_back(static_cast<uint8_t>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
      if (n < 0x80) break;
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  return length_delimited(0x42, length_delimited(0x0a, payload));
}

TEST(DTypeProtoDecode, UnknownFieldsNeedBudget) {
  auto wrapped = [](int depth, const char* hex) {
    std::vector<uint8_t> bytes = from_hex(hex);
    for (int i = 0; i < depth; ++i) bytes = wrap_in_list(bytes);
    return bytes;
  };
  // Fifty List levels leave the innermost element with budget 0: it decodes
  // while empty, but not even an unknown varint can be skipped there.
  EXPECT_TRUE(DTypeProto::decode(wrapped(50, "")).ok());
  // After 49 levels two units remain, enough to skip one varint of field 13.
  EXPECT_TRUE(DTypeProto::decode(wrapped(49, "68 01")).ok());
  auto failed_skip = DTypeProto::decode(wrapped(50, "68 01"));
  ASSERT_FALSE(failed_skip.ok());
  EXPECT_EQ(failed_skip.decode_error().description(), "recursion limit reached");
  // The stack holds two frames for each of the 50 lists. The skipped field adds none of its own,
  // unlike the failed known arm in the test above, which makes 101.
  EXPECT_EQ(failed_skip.decode_error().stack().size(), 100u);

  // Each level of a skipped group takes one unit: a group nested 200 deep
  // stops at the budget instead of exhausting the stack.
  std::string deep_group;
  for (int i = 0; i < 200; ++i) deep_group += "6b ";
  // The groups are never closed, so hitting the budget first is what yields this error; reading on
  // to the end of input would give an invalid varint.
  EXPECT_EQ(decode_error_of<DTypeProto>(deep_group), failed("recursion limit reached"));
  auto closed_group = [](int depth) {
    std::string hex;
    for (int i = 0; i < depth; ++i) hex += "6b ";
    for (int i = 0; i < depth; ++i) hex += "6c ";
    return hex;
  };
  // The limit is exact at the top level: 100 open groups consume the whole budget and still close,
  // and one more fails.
  EXPECT_EQ(decode_error_of<DTypeProto>(closed_group(100)), "ok");
  EXPECT_EQ(decode_error_of<DTypeProto>(closed_group(101)), failed("recursion limit reached"));
}

TEST(DTypeProtoDecode, ErrorBecomesProtobufKind) {
  auto decoded = DTypeProto::decode(from_hex("12 02 0a 00"));
  ASSERT_FALSE(decoded.ok());
  // take_error is called on an rvalue, so the error is moved out and `decoded` is not used again.
  TarnelError error = std::move(decoded).take_error();
  EXPECT_EQ(error.kind(), ErrorKind::Protobuf);
  EXPECT_NE(
      error.to_string().find("Bool.nullable: DType.dtype_type: invalid wire type: LengthDelimited (expected Varint)"),
      std::string::npos)
      << error.to_string();
}

}  // namespace
}  // namespace tarnel::proto
