/*
 * Checks ScalarValueProto and ScalarProto against exact bytes, then decodes hand-written input for
 * merging, errors and nesting limits. The helper `value` wraps an arm into a message so that
 * tables and nested literals stay short. Tables run row by row through expect_wire, decode or
 * decode_error_of, and the remaining tests cover what a table cannot show, such as NaN bits and an
 * empty variant box.
 */
#include "tarnel/proto/scalar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarnel/testing/proto_wire_check.hpp"

namespace tarnel::proto {
namespace {

using testing::decode_error_of;
using testing::expect_wire;
using testing::failed;
using testing::from_hex;

ScalarValueProto value(ScalarValueProto::Kind kind) { return ScalarValueProto{.kind = std::move(kind)}; }

// Unlike plain fields, a chosen arm is written even when it holds zero, because the key alone
// tells which arm is set: false is `10 00`, and a message without an arm has no bytes.
TEST(ScalarValueProtoWire, EveryArmHasItsBytes) {
  // Int64 uses zigzag, so -1 is `01` and the minimum becomes the largest unsigned value, while
  // Uint64 is a plain varint. The half float 1.0 travels as the integer 0x3c00 = 15360: its low
  // seven bits are 0, giving `80`, and 15360 >> 7 = 120 gives `78`.
  const struct {
    const char* what;
    ScalarValueProto message;
    const char* hex;
  } cases[] = {
      {"no arm", ScalarValueProto{}, ""},
      {"null", value(NullValue{}), "08 00"},
      {"false is still written", value(BoolValue{false}), "10 00"},
      {"true", value(BoolValue{true}), "10 01"},
      {"int64 -1", value(Int64Value{-1}), "18 01"},
      {"int64 0", value(Int64Value{0}), "18 00"},
      {"int64 min", value(Int64Value{std::numeric_limits<int64_t>::min()}), "18 ff ff ff ff ff ff ff ff ff 01"},
      {"int64 max", value(Int64Value{std::numeric_limits<int64_t>::max()}), "18 fe ff ff ff ff ff ff ff ff 01"},
      {"uint64 300", value(Uint64Value{300}), "20 ac 02"},
      {"uint64 max", value(Uint64Value{std::numeric_limits<uint64_t>::max()}), "20 ff ff ff ff ff ff ff ff ff 01"},
      {"f32 1.0", value(F32Value{1.0f}), "2d 00 00 80 3f"},
      {"f32 -0.0", value(F32Value{-0.0f}), "2d 00 00 00 80"},
      {"f64 1.0", value(F64Value{1.0}), "31 00 00 00 00 00 00 f0 3f"},
      {"string abc", value(StringValue{"abc"}), "3a 03 61 62 63"},
      {"empty string", value(StringValue{""}), "3a 00"},
      {"bytes", value(BytesValue{{0xff, 0x00}}), "42 02 ff 00"},
      {"list of 1 and null", value(ListValue{.values = {value(Uint64Value{1}), value(NullValue{})}}),
       "4a 08 0a 02 20 01 0a 02 08 00"},
      {"list with an element without arm", value(ListValue{.values = {ScalarValueProto{}}}), "4a 02 0a 00"},
      {"empty list", value(ListValue{}), "4a 00"},
      {"f16 1.0", value(F16Value{0x3c00}), "50 80 78"},
      {"variant of a null",
       value(VariantValue(ScalarProto{.dtype = DTypeProto{.dtype_type = Null{}}, .value = value(NullValue{})})),
       "5a 08 0a 02 0a 00 12 02 08 00"},
      {"variant without fields", value(VariantValue(ScalarProto{})), "5a 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_wire(c.message, c.hex);
  }
}

TEST(ScalarValueProtoWire, NaNBitsSurvive) {
  // A NaN with an extra low bit set, so that a decoder replacing it with a standard NaN would be
  // noticed.
  const float nan = std::bit_cast<float>(uint32_t{0x7fc00001});
  auto decoded = ScalarValueProto::decode(encode_to_vec(value(F32Value{nan})));
  ASSERT_TRUE(decoded.ok());
  // The bits are compared, because a NaN is not equal to itself.
  EXPECT_EQ(std::bit_cast<uint32_t>(std::get<F32Value>(*decoded->kind).value), 0x7fc00001u);
}

TEST(ScalarValueProtoWire, EmptyVariantBoxEncodesAsEmptyMessage) {
  // An arm holding an empty box stands for the default ScalarProto.
  const ScalarValueProto empty_box = value(VariantValue{});
  EXPECT_EQ(testing::to_hex(encode_to_vec(empty_box)), "5a 00");
  // The length calculation must treat the empty box as the encoder does: one byte of key and one
  // of length.
  EXPECT_EQ(empty_box.encoded_len(), 2u);
}

// Both fields are messages with presence, so a present but empty one costs two bytes and an absent
// one none.
TEST(ScalarProtoWire, FieldsArePresentOrAbsent) {
  expect_wire(ScalarProto{}, "");
  expect_wire(ScalarProto{.dtype = DTypeProto{}}, "0a 00");
  expect_wire(ScalarProto{.value = ScalarValueProto{}}, "12 00");
  // Zigzag turns -5 into 9, the last byte.
  expect_wire(ScalarProto{.dtype = DTypeProto{.dtype_type = Primitive{.type = 6}}, .value = value(Int64Value{-5})},
              "0a 04 1a 02 08 06 12 02 18 09");
}

// The same arm again merges when it is a message and is overwritten when it is a scalar; a
// different arm discards the old one. In the first row, `18 01` is -1 and `18 02` is 1, and the
// later value stays.
TEST(ScalarValueProtoDecode, ArmsMergeOrReplace) {
  const struct {
    const char* hex;
    ScalarValueProto expected;
  } cases[] = {
      {"18 01 18 02", value(Int64Value{1})},
      {"18 01 20 05", value(Uint64Value{5})},
      // The same list arm twice appends to its values.
      {"4a 02 0a 00 4a 04 0a 02 10 01", value(ListValue{.values = {ScalarValueProto{}, value(BoolValue{true})}})},
      // A variant arm merges into the nested scalar.
      {"5a 02 0a 00 5a 02 12 00", value(VariantValue(ScalarProto{.dtype = DTypeProto{}, .value = ScalarValueProto{}}))},
      // Field 10 and field 4 are both uint64 but different arms.
      {"20 05 50 05", value(F16Value{5})},
      // Unknown fields.
      {"60 01 10 01 6a 00", value(BoolValue{true})},
      // NullValue keeps whatever 32-bit value arrives.
      {"08 ff ff ff ff 0f", value(NullValue{-1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto decoded = ScalarValueProto::decode(from_hex(c.hex));
    ASSERT_TRUE(decoded.ok()) << decoded.decode_error().to_string();
    // The comparison includes which arm is set, so equal numbers in different arms do not pass.
    EXPECT_TRUE(*decoded == c.expected);
  }
}

// Frames are listed innermost first. A failing scalar arm adds just ScalarValue.kind, while one
// inside a list or variant also shows the path through ListValue.values or Scalar.value.
TEST(ScalarValueProtoDecode, ErrorsNameMessageAndField) {
  // A 64-bit varint has at most ten bytes, and nine of them carry 63 bits, so the tenth may add a
  // single bit. Ending in `02` overflows and an eleventh byte is too long; both are invalid
  // varints. In `4a 03 0a 02 20 01` the element itself is complete, but its 4 bytes overrun the
  // list's 3, so the error stops at the outer frame.
  const struct {
    const char* hex;
    const char* detail;
  } cases[] = {
      {"3a 01 ff", "ScalarValue.kind: invalid string value: data is not UTF-8 encoded"},
      {"2d 00 00", "ScalarValue.kind: buffer underflow"},
      {"31 00", "ScalarValue.kind: buffer underflow"},
      {"28 00", "ScalarValue.kind: invalid wire type: Varint (expected ThirtyTwoBit)"},
      {"29 00", "ScalarValue.kind: invalid wire type: SixtyFourBit (expected ThirtyTwoBit)"},
      {"19 00 00 00 00 00 00 00 00", "ScalarValue.kind: invalid wire type: SixtyFourBit (expected Varint)"},
      {"52 00", "ScalarValue.kind: invalid wire type: LengthDelimited (expected Varint)"},
      {"4b", "ScalarValue.kind: invalid wire type: StartGroup (expected LengthDelimited)"},
      {"20 ff ff ff ff ff ff ff ff ff 02", "ScalarValue.kind: invalid varint"},
      {"20 ff ff ff ff ff ff ff ff ff ff 01", "ScalarValue.kind: invalid varint"},
      {"20", "ScalarValue.kind: invalid varint"},
      {"4a 04 0a 02 3a 01", "ScalarValue.kind: ListValue.values: ScalarValue.kind: buffer underflow"},
      {"4a 03 0a 01 2d", "ScalarValue.kind: ListValue.values: ScalarValue.kind: buffer underflow"},
      {"4a 03 0a 02 20 01", "ScalarValue.kind: delimited length exceeded"},
      {"5a 04 0a 02 0a 01", "DType.dtype_type: Scalar.dtype: ScalarValue.kind: buffer underflow"},
      {"5a 02 12 01 10 01", "Scalar.value: ScalarValue.kind: delimited length exceeded"},
      {"5a 05 12 03 3a 01 ff",
       "ScalarValue.kind: Scalar.value: ScalarValue.kind: invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(decode_error_of<ScalarValueProto>(c.hex), failed(c.detail));
  }
}

TEST(ScalarValueProtoDecode, NestingBudgetCoversListsAndVariants) {
  // Each ListValue level spends two units (the list arm and the element).
  auto nested = [](int depth) {
    ScalarValueProto v = value(BoolValue{true});
    for (int i = 0; i < depth; ++i) v = value(ListValue{.values = {std::move(v)}});
    return v;
  };
  // Fifty levels spend exactly 100 units. The innermost bool is a scalar and costs nothing, so one
  // level more fits here than with DType lists around a Bool message.
  EXPECT_TRUE(ScalarValueProto::decode(encode_to_vec(nested(50))).ok());
  auto too_deep = ScalarValueProto::decode(encode_to_vec(nested(51)));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.decode_error().description(), "recursion limit reached");

  // A variant level costs two units as well, one to enter the Scalar and one to enter its value,
  // so the limit falls at the same depth.
  auto variants = [](int depth) {
    ScalarValueProto v = value(NullValue{});
    for (int i = 0; i < depth; ++i) v = value(VariantValue(ScalarProto{.value = std::move(v)}));
    return v;
  };
  EXPECT_TRUE(ScalarValueProto::decode(encode_to_vec(variants(50))).ok());
  EXPECT_FALSE(ScalarValueProto::decode(encode_to_vec(variants(51))).ok());
}

}  // namespace
}  // namespace tarnel::proto
