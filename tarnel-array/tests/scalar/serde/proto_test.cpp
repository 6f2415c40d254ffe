/*
 * Checks the protobuf form of scalars in both directions. Writing cases compare whole messages, or
 * their encoded bytes, with ones built by hand, and the round trips push scalars through those
 * bytes and back. Reading goes through two layers: the value reader matches the filled arm against
 * a dtype supplied by the caller, while the scalar readers also validate the result, so a null for
 * a non-nullable type passes the first layer and fails the second. Types that arrive inside a
 * message, as a scalar's own dtype or a variant's, are resolved in the session, which must
 * therefore know their extension ids.
 */
#include "tarnel/array/scalar/serde/proto.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;
using test::prim;
using test::i32;
using test::strct;

namespace pb = proto;

// Wraps one kind in an otherwise empty message, so that inputs and expected outputs in the tables
// can be nested and compared as whole messages.
pb::ScalarValueProto arm(pb::ScalarValueProto::Kind kind) { return pb::ScalarValueProto{.kind = std::move(kind)}; }

// Copies the characters unchanged, without a terminating zero: "km" gives the two bytes 0x6b and
// 0x6d.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Scalar binary(std::vector<uint8_t> bytes) {
  // The vector is a parameter that dies on return, so the scalar needs a buffer with its own copy
  // of the bytes.
  return tarnel_expect(Scalar::try_new(DType::binary(N), ScalarValue::binary(ByteBuffer::copy_from(std::span<const uint8_t>(bytes)))),
                       "binary scalar");
}

// "ok: <value display>", "ok: null" or the error's display.
std::string text_of(const TarnelResult<std::optional<ScalarValue>>& result) {
  // The error has to be tested first, because the result holds an optional only on success.
  // Folding the three outcomes into one string lets a table mix failures, nulls and values in a
  // single column.
  if (!result.ok()) return result.error().to_string();
  // An empty optional is a successful read of a null, which differs from a failed read and gets
  // its own text.
  return *result ? "ok: " + (*result)->to_string() : "ok: null";
}

// ---- Writing -------------------------------------------------------------------------

TEST(ScalarValueToProto, TheArmFollowsTheValue) {
  // Two's complement, least significant byte first: -2 is 0xfe followed by fifteen bytes of 0xff.
  const std::vector<uint8_t> minus_two_i128 = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // The 256-bit one has the same little-endian layout, so its single set byte comes first and 31
  // zero bytes follow.
  std::vector<uint8_t> one_i256(32, 0);
  one_i256[0] = 1;
  // Integers of different widths share two 64-bit arms, picked by signedness: the u8 200 becomes
  // Uint64 200 and the i8 -5 becomes Int64 -5. Their width is not in the message, so a reader
  // needs the dtype. Decimals differ, as their byte count records the width: 0x01020304 as an i32
  // is written as the four bytes 04 03 02 01. A variant carries a complete scalar with its own
  // dtype, and an absent value is written as an explicit null arm.
  const struct {
    const char* what;
    std::optional<ScalarValue> value;
    pb::ScalarValueProto message;
  } cases[] = {
      {"absent", std::nullopt, arm(pb::NullValue{0})},
      {"bool", ScalarValue::boolean(false), arm(pb::BoolValue{false})},
      {"u8 zero-extended", ScalarValue::primitive(PValue(uint8_t{200})), arm(pb::Uint64Value{200})},
      {"u64 max", ScalarValue::primitive(PValue(std::numeric_limits<uint64_t>::max())),
       arm(pb::Uint64Value{std::numeric_limits<uint64_t>::max()})},
      {"i8 sign-extended", ScalarValue::primitive(PValue(int8_t{-5})), arm(pb::Int64Value{-5})},
      {"f16 as its bits", ScalarValue::primitive(PValue(f16::from_bits(0xbc00))), arm(pb::F16Value{0xbc00})},
      {"f32", ScalarValue::primitive(PValue(1.5f)), arm(pb::F32Value{1.5f})},
      {"f64", ScalarValue::primitive(PValue(-0.25)), arm(pb::F64Value{-0.25})},
      {"decimal i8", ScalarValue::decimal(DecimalValue(int8_t{-1})), arm(pb::BytesValue{{0xff}})},
      {"decimal i32", ScalarValue::decimal(DecimalValue(int32_t{0x01020304})),
       arm(pb::BytesValue{{0x04, 0x03, 0x02, 0x01}})},
      {"decimal i128 in 16 bytes", ScalarValue::decimal(DecimalValue(__int128{-2})), arm(pb::BytesValue{minus_two_i128})},
      {"decimal i256 in 32 bytes", ScalarValue::decimal(DecimalValue(i256(1))), arm(pb::BytesValue{one_i256})},
      {"utf8", Scalar::from_str("héllo").into_value(), arm(pb::StringValue{"héllo"})},
      {"binary", binary({0, 255}).into_value(), arm(pb::BytesValue{{0, 255}})},
      {"tuple with a null", ScalarValue::tuple({ScalarValue::primitive(PValue(int32_t{1})), std::nullopt}),
       arm(pb::ListValue{.values = {arm(pb::Int64Value{1}), arm(pb::NullValue{0})}})},
      {"variant of the null", ScalarValue::variant(Scalar()),
       arm(pb::VariantValue(pb::ScalarProto{.dtype = pb::DTypeProto{.dtype_type = pb::Null{}},
                                            .value = arm(pb::NullValue{0})}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole messages are compared, so a value placed in the wrong arm fails even if the number in
    // it is right.
    EXPECT_EQ(scalar_value_option_to_proto(c.value), c.message);
  }
}

TEST(ScalarValueToProto, BytesAreTheEncodedMessage) {
  // Pins the wire format. The first byte, 0x18, is field 3 with the varint wire type (3 * 8 + 0),
  // and the second is the zigzag form of -5, which is 2 * 5 - 1 = 9. A plain varint would need ten
  // bytes for a negative number.
  const ByteBuffer bytes = scalar_value_to_proto_bytes(ScalarValue::primitive(PValue(int8_t{-5})));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{0x18, 0x09}));
}

TEST(ScalarToProtoDeathTest, AnUnconvertibleTypeStops) {
  // The extension type wraps an ordinary i32, so the value itself could be written and the failure
  // comes from converting the dtype.
  const Scalar scalar = Scalar::extension(serde_test::unwritable(i32()).as_extension(), Scalar::from_i32(1));
  // Writing a scalar returns a message and not a result, so an unconvertible dtype ends the
  // process. The exit runs in a child process, where the status 101 and the text on stderr are
  // matched.
  EXPECT_EXIT(scalar_to_proto(scalar), ::testing::ExitedWithCode(101), "Failed to convert DType to proto");
}

// ---- Round trips -------------------------------------------------------------------------

TEST(ScalarProto, ScalarsRoundTripThroughTheirBytes) {
  // The storage is nullable so that the same type serves both a tagged value and a tagged null in
  // the table.
  const DType tagged = serde_test::tag(i32(Y), "km");
  // The rows lean towards values that a careless conversion would change: the extremes of the
  // 64-bit integers, a half-precision NaN (0x7e01), negative zero, empty text and empty bytes,
  // nulls at the top level and inside a list, and nullable types holding a value. The NaN row can
  // pass only because scalar equality does not follow IEEE, where a NaN differs from itself.
  const Scalar cases[] = {
      Scalar(),
      Scalar::from_bool(true),
      Scalar::null(DType::boolean(Y)),
      Scalar::from_i8(-5),
      Scalar::from_u64(std::numeric_limits<uint64_t>::max()),
      Scalar::from_i64(std::numeric_limits<int64_t>::min()),
      Scalar::from_f16(f16::from_bits(0x7e01)),
      Scalar::from_f32(-0.0f),
      Scalar::from_f64(1e300),
      Scalar::primitive(PValue(uint16_t{7}), PType::U16, Y),
      Scalar::decimal(DecimalValue(int64_t{-12345}), DecimalDType(18, 2), Y),
      Scalar::from_str(""),
      Scalar::from_str("a longer text with ünïcode"),
      binary({}),
      binary({1, 2, 3}),
      Scalar::list(i32(Y), {Scalar::primitive(PValue(int32_t{1}), PType::I32, Y), Scalar::null(i32(Y))}, N),
      Scalar::list(DType::list(DType::utf8(N), N), {Scalar::list(DType::utf8(N), {Scalar::from_str("x")}, N)}, Y),
      Scalar::variant(Scalar()),
      Scalar::variant(Scalar::from_i32(42)),
      Scalar::extension(tagged.as_extension(), Scalar::primitive(PValue(int32_t{9}), PType::I32, Y)),
      Scalar::null(tagged),
  };
  // Reading a tagged type needs its extension registered, and an empty session would reject those
  // two rows.
  const TarnelSession session = serde_test::tag_session();
  for (const Scalar& scalar : cases) {
    SCOPED_TRACE(scalar.to_string() + " of " + scalar.dtype().to_string());
    // The message is encoded to bytes and decoded again, so the wire format is covered as well as
    // the conversion to and from the message structs.
    auto decoded = pb::ScalarProto::decode(pb::encode_to_vec(scalar_to_proto(scalar)));
    ASSERT_TRUE(decoded.ok());
    auto back = scalar_from_proto(*decoded, session);
    ASSERT_TRUE(back.ok()) << back.error();
    // The dtype is compared on its own, so a lost nullability or extension type is reported
    // whatever scalar equality takes into account.
    EXPECT_EQ(back->dtype(), scalar.dtype());
    EXPECT_EQ(*back, scalar) << back->to_string();
  }
}

TEST(ScalarProto, BitsOfFloatsSurvive) {
  // A NaN with a payload, negative zero and one. They are compared as bits because float
  // comparison would reject the equal NaNs and accept +0 in place of -0.
  for (uint16_t bits : {uint16_t{0x7e01}, uint16_t{0x8000}, uint16_t{0x3c00}}) {
    auto back = scalar_value_from_proto_bytes(scalar_value_to_proto_bytes(ScalarValue::primitive(PValue(f16::from_bits(bits)))).as_slice(),
                                              prim(PType::F16), TarnelSession::empty());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ((*back)->as_primitive().get<f16>().to_bits(), bits);
  }
  // The single-precision NaN also carries a payload bit. It is read from a message in memory, so
  // here the arm's float has to be passed on without being normalised.
  auto nan = scalar_value_from_proto(arm(pb::F32Value{std::bit_cast<float>(0x7fc00001u)}), prim(PType::F32),
                                     TarnelSession::empty());
  EXPECT_EQ(std::bit_cast<uint32_t>((*nan)->as_primitive().get<float>()), 0x7fc00001u);
}

TEST(ScalarProto, DecimalsKeepTheWidthTheyWereWrittenIn) {
  const DType decimal = DType::decimal(DecimalDType(5, 2), N);
  // The value 12345 has five digits and would fit in 16 bits, yet it is deliberately held in 128.
  const Scalar wide = Scalar::decimal(DecimalValue(__int128{12345}), DecimalDType(5, 2), N);
  auto message = scalar_to_proto(wide);
  // The writer keeps the width of the held value and does not shrink it to what the precision of 5
  // needs.
  ASSERT_EQ(std::get<pb::BytesValue>(*message.value->kind).value.size(), 16u);
  auto back = scalar_from_proto_value(*message.value, decimal, TarnelSession::empty());
  ASSERT_TRUE(back.ok()) << back.error();
  // On reading, the width comes from the byte count: 16 bytes give an i128 although the dtype says
  // nothing about storage.
  EXPECT_EQ(back->value()->as_decimal().decimal_type(), DecimalType::I128);
  EXPECT_EQ(back->value()->as_decimal().get<__int128>(), 12345);
}

TEST(ScalarProto, StructAndFixedSizeListValuesReadBackFromListValues) {
  const Scalar fixed = Scalar::create_list(i32(), {Scalar::from_i32(1), Scalar::from_i32(2)}, N, ListKind::FixedSizeList);
  const DType point = strct({"x", "y"}, {i32(), i32()});
  const Scalar structure = Scalar::struct_(point, {Scalar::from_i32(1), Scalar::from_i32(2)});
  // Both scalars hold the values 1 and 2 and must produce the same message. Nothing in it tells a
  // struct from a fixed-size list, so the dtype passed to the reader decides how the list arm is
  // understood.
  for (const Scalar& scalar : {fixed, structure}) {
    SCOPED_TRACE(scalar.dtype().to_string());
    pb::ScalarValueProto message = scalar_value_option_to_proto(scalar.value());
    EXPECT_EQ(message, arm(pb::ListValue{.values = {arm(pb::Int64Value{1}), arm(pb::Int64Value{2})}}));
    auto back = scalar_value_from_proto(message, scalar.dtype(), TarnelSession::empty());
    ASSERT_TRUE(back.ok()) << back.error();
    // Values are compared without their dtypes, since the value reader returns no dtype.
    EXPECT_EQ(*back, scalar.value());
  }
}

// ---- Reading -------------------------------------------------------------------------------

TEST(ScalarValueFromProto, EachArmChecksTheType) {
  // The byte 0xff cannot occur in UTF-8, so the text is invalid at its second byte.
  const std::vector<uint8_t> bad_utf8 = {'a', 0xff};
  // The expected text is taken from the validator itself, which makes the rows check that its
  // error is passed through unchanged without fixing the wording here.
  const std::string bad_utf8_error =
      BufferString::try_from_slice(std::span<const uint8_t>(bad_utf8)).error().to_string();
  const DType tagged = serde_test::tag(i32(), "km");
  // Integer arms are range-checked against the target and not wrapped: 32768 is one above the i16
  // maximum, and -1 is refused for u64. An unsigned integer is also accepted for f16 as its bit
  // pattern, so 15360, which is 0x3c00, reads as 1, while 65536 needs a 17th bit and fails. Text
  // and bytes are interchangeable between utf8 and binary, with UTF-8 checked when the target is
  // text; "ab" as binary displays as hex 6162. A decimal rejects byte counts such as 0 and 3 that
  // match no integer width.
  const struct {
    const char* what;
    pb::ScalarValueProto message;
    DType dtype;
    std::string text;
  } cases[] = {
      {"no arm", pb::ScalarValueProto{}, i32(), "Serde error: Scalar value missing kind"},
      {"null for a non-nullable type", arm(pb::NullValue{0}), i32(), "ok: null"},
      {"bool", arm(pb::BoolValue{true}), DType::boolean(Y), "ok: true"},
      {"bool for an integer", arm(pb::BoolValue{true}), i32(Y), "Serde error: expected Bool dtype for BoolValue, got i32?"},
      {"int64 as i8", arm(pb::Int64Value{-5}), prim(PType::I8), "ok: -5i8"},
      {"int64 below u8", arm(pb::Int64Value{-5}), prim(PType::U8),
       "Serde error: Int64 value -5 out of range for dtype u8"},
      {"int64 above i16", arm(pb::Int64Value{32768}), prim(PType::I16, Y),
       "Serde error: Int64 value 32768 out of range for dtype i16?"},
      {"int64 -1 as u64", arm(pb::Int64Value{-1}), prim(PType::U64),
       "Serde error: Int64 value -1 out of range for dtype u64"},
      {"int64 max as u64", arm(pb::Int64Value{std::numeric_limits<int64_t>::max()}), prim(PType::U64),
       "ok: 9223372036854775807u64"},
      {"int64 as a float", arm(pb::Int64Value{-5}), prim(PType::F32),
       "Serde error: expected signed integer ptype for serialized Int64Value, got float f32"},
      {"int64 as text", arm(pb::Int64Value{1}), DType::utf8(N),
       "Serde error: expected Primitive dtype for Int64Value, got utf8"},
      {"uint64 max as u64", arm(pb::Uint64Value{std::numeric_limits<uint64_t>::max()}), prim(PType::U64),
       "ok: 18446744073709551615u64"},
      {"uint64 max as i64", arm(pb::Uint64Value{std::numeric_limits<uint64_t>::max()}), prim(PType::I64),
       "Serde error: Uint64 value 18446744073709551615 out of range for dtype i64"},
      {"uint64 255 as u8", arm(pb::Uint64Value{255}), prim(PType::U8), "ok: 255u8"},
      {"uint64 256 as u8", arm(pb::Uint64Value{256}), prim(PType::U8),
       "Serde error: Uint64 value 256 out of range for dtype u8"},
      {"uint64 as the bits of an f16", arm(pb::Uint64Value{15360}), prim(PType::F16), "ok: 1f16"},
      {"uint64 beyond 16 bits as f16", arm(pb::Uint64Value{65536}), prim(PType::F16),
       "Serde error: Uint64 value 65536 out of range for dtype f16"},
      {"uint64 as f64", arm(pb::Uint64Value{1}), prim(PType::F64),
       "Serde error: expected unsigned integer ptype for serialized Uint64Value, got f64"},
      {"uint64 as a list", arm(pb::Uint64Value{1}), DType::list(i32(), N),
       "Serde error: expected Primitive dtype for Uint64Value, got list(i32)"},
      {"f32 as f64", arm(pb::F32Value{1.0f}), prim(PType::F64), "Serde error: expected F32 dtype for F32Value, got f64"},
      {"f64 as f32", arm(pb::F64Value{1.0}), prim(PType::F32), "Serde error: expected F64 dtype for F64Value, got f32"},
      {"f16 as f32", arm(pb::F16Value{0x3c00}), prim(PType::F32), "Serde error: expected F16 dtype for F16Value, got f32"},
      {"f16 beyond 16 bits", arm(pb::F16Value{0x10000}), prim(PType::F16),
       "Serde error: f16 bitwise representation has more than 16 bits: 65536"},
      {"string as binary", arm(pb::StringValue{"ab"}), DType::binary(N), "ok: 6162"},
      {"string as an integer", arm(pb::StringValue{"ab"}), i32(),
       "Serde error: expected Utf8 or Binary dtype for StringValue, got i32"},
      {"invalid UTF-8 string built in memory", arm(pb::StringValue{"a\xff"}), DType::utf8(N), bad_utf8_error},
      {"bytes as utf8", arm(pb::BytesValue{bytes_of("ok")}), DType::utf8(N), "ok: \"ok\""},
      {"invalid UTF-8 bytes as utf8", arm(pb::BytesValue{bad_utf8}), DType::utf8(N), bad_utf8_error},
      {"3 bytes as a decimal", arm(pb::BytesValue{{1, 2, 3}}), DType::decimal(DecimalDType(5, 0), N),
       "Serde error: invalid decimal byte length: 3"},
      {"no bytes as a decimal", arm(pb::BytesValue{}), DType::decimal(DecimalDType(5, 0), N),
       "Serde error: invalid decimal byte length: 0"},
      {"bytes as a bool", arm(pb::BytesValue{{1}}), DType::boolean(N),
       "Serde error: expected Utf8, Binary, or Decimal dtype for BytesValue, got bool"},
      {"list whose second element fails",
       arm(pb::ListValue{.values = {arm(pb::Int64Value{1}), arm(pb::BoolValue{true})}}), DType::list(i32(), N),
       "Serde error: expected Bool dtype for BoolValue, got i32"},
      {"list with too few fields for a struct", arm(pb::ListValue{}), strct({"a"}, {i32()}),
       "Serde error: expected 1 fields for {a=i32}, got 0"},
      {"list as a bool", arm(pb::ListValue{}), DType::boolean(N),
       "Serde error: expected List dtype for ListValue, got bool"},
      {"variant as an integer", arm(pb::VariantValue(pb::ScalarProto{})), i32(),
       "Serde error: expected non-Variant scalar proto for dtype i32"},
      {"variant without its type", arm(pb::VariantValue(pb::ScalarProto{})), DType::variant(N),
       "Serde error: Scalar missing dtype"},
      {"variant without type and value fields", arm(pb::VariantValue()), DType::variant(N),
       "Serde error: Scalar missing dtype"},
      {"extension read by its storage", arm(pb::Int64Value{300}), tagged, "ok: 300i32"},
      {"extension errors name the storage", arm(pb::BoolValue{true}), tagged,
       "Serde error: expected Bool dtype for BoolValue, got i32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty session is enough even for the tagged rows, because the extension dtype is handed
    // in by the caller and is not looked up.
    EXPECT_EQ(text_of(scalar_value_from_proto(c.message, c.dtype, TarnelSession::empty())), c.text);
  }
}

TEST(ScalarValueFromProto, NestedVariantTypesResolveInTheSession) {
  // The primitive numbered 6 is i32, as the expected display below shows. The metadata bytes are
  // the tag's text.
  pb::ScalarProto nested{
      .dtype = pb::DTypeProto{.dtype_type = pb::Extension{.id = "test.tag",
                                                          .storage_dtype = pb::DTypeProto{.dtype_type = pb::Primitive{.type = 6}},
                                                          .metadata = bytes_of("km")}},
      .value = arm(pb::Int64Value{3})};
  const pb::ScalarValueProto message = arm(pb::VariantValue(nested));
  // The caller's dtype says no more than "variant", so the type of the inner value has to be
  // rebuilt from the message, and its id is looked up in the session.
  auto known = scalar_value_from_proto(message, DType::variant(N), serde_test::tag_session());
  ASSERT_TRUE(known.ok()) << known.error();
  EXPECT_EQ((*known)->as_variant().dtype().to_string(), "test.tag[km](i32)");
  // The same message fails without the registration, and the error names the unknown id.
  EXPECT_EQ(text_of(scalar_value_from_proto(message, DType::variant(N), TarnelSession::empty())),
            "Serde error: Unregistered extension type ID: test.tag");
}

TEST(ScalarFromProto, FailsAtTheFirstMissingOrInvalidPart) {
  const pb::DTypeProto i32_message{.dtype_type = pb::Primitive{.type = 6}};
  // No nullability is set for the list or its elements, so both read as non-nullable, which the
  // null element row relies on.
  const pb::DTypeProto list_message{.dtype_type = pb::List{.element_type = i32_message}};
  // The rows follow the order of the checks: dtype present, dtype valid, value present, value
  // matching the dtype, and last the validation of the finished scalar. The decimal bytes e8 03
  // are 0x03e8, or 1000, as an i16. They convert without trouble and are rejected afterwards,
  // because four digits exceed a precision of 2.
  const struct {
    const char* what;
    pb::ScalarProto message;
    std::string text;
  } cases[] = {
      {"no dtype", pb::ScalarProto{.value = arm(pb::Int64Value{1})}, "Serde error: Scalar missing dtype"},
      {"invalid dtype", pb::ScalarProto{.dtype = pb::DTypeProto{}, .value = arm(pb::Int64Value{1})},
       "Serde error: Unrecognized DType"},
      {"no value", pb::ScalarProto{.dtype = i32_message}, "Serde error: Scalar missing value"},
      {"value of another type", pb::ScalarProto{.dtype = i32_message, .value = arm(pb::StringValue{"x"})},
       "Serde error: expected Utf8 or Binary dtype for StringValue, got i32"},
      {"null of a non-nullable type", pb::ScalarProto{.dtype = i32_message, .value = arm(pb::NullValue{})},
       "Other error: non-nullable dtype i32 cannot hold a null value"},
      {"null element of non-nullable elements",
       pb::ScalarProto{.dtype = list_message, .value = arm(pb::ListValue{.values = {arm(pb::NullValue{})}})},
       "Other error: list element at index 0: Other error: non-nullable dtype i32 cannot hold a null value"},
      {"decimal beyond its precision",
       pb::ScalarProto{.dtype = pb::DTypeProto{.dtype_type = pb::Decimal{.precision = 2, .scale = 0}},
                       .value = arm(pb::BytesValue{{0xe8, 0x03}})},
       // Validation's own message, unchanged.
       Scalar::try_new(DType::decimal(DecimalDType(2, 0), N), ScalarValue::decimal(DecimalValue(int16_t{1000})))
           .error()
           .to_string()},
      {"valid", pb::ScalarProto{.dtype = i32_message, .value = arm(pb::Int64Value{-7})}, "ok: -7i32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = scalar_from_proto(c.message, TarnelSession::empty());
    // Success gets the same "ok: " prefix as in text_of, which cannot be used here because it
    // takes an optional value and not a scalar.
    EXPECT_EQ(result.ok() ? "ok: " + result->to_string() : result.error().to_string(), c.text);
  }
}

TEST(ScalarFromProtoValue, ValidatesAgainstTheType) {
  const pb::ScalarValueProto null = arm(pb::NullValue{0});
  // The same null message is accepted or refused purely by the nullability of the dtype passed in.
  auto nullable = scalar_from_proto_value(null, i32(Y), TarnelSession::empty());
  ASSERT_TRUE(nullable.ok()) << nullable.error();
  EXPECT_TRUE(nullable->is_null());
  EXPECT_EQ(scalar_from_proto_value(null, i32(), TarnelSession::empty()).error().to_string(),
            "Other error: non-nullable dtype i32 cannot hold a null value");
}

TEST(ScalarValueFromProtoBytes, DecodeFailuresAreProtobufErrors) {
  // No bytes at all are a well-formed protobuf message with no field set, so decoding succeeds and
  // the complaint is about the missing kind.
  EXPECT_EQ(text_of(scalar_value_from_proto_bytes({}, i32(), TarnelSession::empty())),
            "Serde error: Scalar value missing kind");
  // The byte 0x4a announces field 9 with a length prefix (9 * 8 + 2), and the prefix promises five
  // bytes where two remain, so the decoder itself must fail.
  const std::vector<uint8_t> truncated = {0x4a, 0x05, 0x0a, 0x02};
  auto result = scalar_value_from_proto_bytes(truncated, DType::list(i32(), N), TarnelSession::empty());
  ASSERT_FALSE(result.ok());
  // The kind tells a decoding failure from the conversion errors, and its wording is left open.
  EXPECT_EQ(result.error().kind(), ErrorKind::Protobuf);
}

}  // namespace
}  // namespace tarnel
