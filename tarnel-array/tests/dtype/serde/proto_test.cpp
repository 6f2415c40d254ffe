/*
 * Checks the conversion between DType and its protobuf message in both directions. Small builders
 * wrap one message arm into a DTypeProto, and the tests send types through to_proto, the encoded
 * bytes and from_proto, then compare the result with the start. Failures are compared by their
 * full text, which fixes the order of the checks inside from_proto as well as their wording. A
 * session goes with each read because extension ids are resolved through it: the tag session knows
 * test.tag, and a session that allows unknown ids keeps them as foreign types.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnel/array/dtype/serde/flatbuffer.hpp"
#include "tarnel/array/dtype/serde/foreign_ext.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/proto/dtype.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;
using test::i32;
using test::strct;

namespace pb = proto;
using serde_test::tag;
using serde_test::tag_session;

// Takes the arm by value, so a caller that passes a named Extension keeps its own and can change
// it and wrap it again.
pb::DTypeProto msg(pb::DTypeProto::DtypeType kind) { return pb::DTypeProto{.dtype_type = std::move(kind)}; }
// Code 6 is i32, counting from 0 in the order u8, u16, u32, u64, i8, i16, i32. Nullable is left at
// its default, which reads as non-nullable.
pb::DTypeProto i32_msg() { return msg(pb::Primitive{.type = 6}); }

// Folds success and failure into one string, with "ok: " before a success, so a table can list
// both outcomes in the same column.
std::string text_of(const TarnelResult<DType>& result) {
  return result.ok() ? "ok: " + result.value().to_string() : result.error().to_string();
}

// A space advances by one character and a byte by two, so "1a 04" gives 0x1a and 0x04. The bound i
// + 1 < size keeps substr on a full pair; a lone last character is dropped without an error.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

TEST(DTypeProto, EveryKindRoundTripsWithOwnedFields) {
  // Several rows sit on edges: scale -128 is the int8 minimum, and the list sizes are the smallest
  // and largest uint32. One struct repeats the name "a" and has an empty name, so fields must
  // travel by position and not by name.
  const DType cases[] = {
      DType::null(),
      DType::boolean(Y),
      DType::primitive(PType::U8, N),
      DType::primitive(PType::F16, Y),
      DType::decimal(DecimalDType(10, 2), N),
      DType::decimal(DecimalDType(38, -128), Y),
      DType::utf8(N),
      DType::binary(Y),
      strct({}, {}, Y),
      strct({"a", "", "a"}, {i32(), DType::utf8(Y), strct({"x"}, {DType::null()})}),
      DType::list(DType::list(i32(Y), N), Y),
      DType::fixed_size_list(DType::binary(N), 0, N),
      DType::fixed_size_list(i32(), 4294967295u, Y),
      DType::variant(N),
      DType::union_(Y),
      tag(i32(Y), "km"),
      DType::list(tag(DType::primitive(PType::U64, N), "s"), N),
  };
  const TarnelSession session = tag_session();
  for (const DType& dtype : cases) {
    SCOPED_TRACE(dtype.to_string());
    auto message = dtype.to_proto();
    ASSERT_TRUE(message.ok()) << message.error();
    // Through the bytes too, so the conversion meets the codec's defaults.
    auto decoded = pb::DTypeProto::decode(pb::encode_to_vec(*message));
    ASSERT_TRUE(decoded.ok());
    // A field left out of the bytes must decode to the value it had in the message, such as code 0
    // for u8; a difference shows up here rather than later as a wrong type.
    EXPECT_EQ(*decoded, *message);
    auto back = DType::from_proto(*decoded, session);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, dtype) << back->to_string();
    // Field types built from a message are expected to be decoded already, unlike those read from
    // a flatbuffer, which start out viewed.
    if (back->is_struct()) {
      for (const FieldDType& field : back->as_struct_fields().dtypes()) EXPECT_FALSE(field.is_viewed());
    }
  }
}

// Compares raw bytes, because a round trip cannot notice a wrong field number that writer and
// reader share. Protobuf widens a negative int32 to 64 bits, so scale -2 takes a ten-byte varint;
// with its tag and the two bytes of precision that gives the length 0d, which is 13.
TEST(DTypeProto, WritesTheExpectedMessages) {
  const struct {
    const char* what;
    DType dtype;
    const char* hex;
  } cases[] = {
      {"i32?", i32(Y), "1a 04 08 06 10 01"},
      {"u8: code 0 left out", DType::primitive(PType::U8, N), "1a 00"},
      {"decimal(10,-2): the scale sign-extended", DType::decimal(DecimalDType(10, -2), N),
       "22 0d 08 0a 10 fe ff ff ff ff ff ff ff ff 01"},
      {"fixed_size_list(i32)[3]", DType::fixed_size_list(i32(), 3, N), "52 08 0a 04 1a 02 08 06 10 03"},
      {"extension with empty metadata: present anyway", tag(DType::null(), ""),
       "4a 10 0a 08 74 65 73 74 2e 74 61 67 12 02 0a 00 1a 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto message = c.dtype.to_proto();
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(pb::encode_to_vec(*message), from_hex(c.hex));
  }
}

TEST(DTypeProto, StructFieldsReadFromAFlatbufferAreResolved) {
  const DType dtype = strct({"a", "b"}, {i32(), DType::list(DType::utf8(Y), N)}, Y);
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(tarnel_expect(dtype.write_flatbuffer(fbb), "writes"));
  DType viewed = tarnel_expect(
      DType::from_flatbuffer(ByteBuffer::copy_from(std::span<const uint8_t>(fbb.GetBufferPointer(), fbb.GetSize())),
                             TarnelSession::empty()),
      "reads");
  // Confirms the starting state: if the field were already decoded, the comparison below would
  // prove nothing about resolving it.
  ASSERT_TRUE(viewed.as_struct_fields().dtypes()[0].is_viewed());
  EXPECT_EQ(tarnel_expect(viewed.to_proto(), "converts"), tarnel_expect(dtype.to_proto(), "converts"));
}

// Code 11 is the first past f64. The range has to be checked on the full int32, since 256 cut to
// one byte becomes 0, the code of u8.
TEST(DTypeProto, UnknownPrimitiveCodesAreRefused) {
  // Reading them as u8 would misread every value; the flatbuffer form refuses them too.
  for (int32_t code : {11, -1, 255, 256, 1000}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(text_of(DType::from_proto(msg(pb::Primitive{.type = code, .nullable = true}), TarnelSession::empty())),
              "Serde error: Unknown PType variant");
  }
  // Code 10 is the highest valid one, so together with the refused 11 it pins the upper bound.
  EXPECT_EQ(text_of(DType::from_proto(msg(pb::Primitive{.type = 10}), TarnelSession::empty())), "ok: f64");
}

// Rows with two bad values fix the order of the checks. Precision 256 fails the narrowing to u8,
// while 200 passes it and then fails against the limit of 76. Nested failures keep their own text,
// with no prefix naming the list, struct or extension around them.
TEST(DTypeProto, RefusesMalformedMessages) {
  auto ext = [](std::string id, std::optional<pb::DTypeProto> storage, std::optional<std::vector<uint8_t>> metadata) {
    pb::Extension e{.id = std::move(id), .metadata = std::move(metadata)};
    // Left unset for nullopt, because an absent storage and a present message without an arm are
    // different cases: the first reports missing storage, the second an unrecognized dtype.
    if (storage) e.storage_dtype = std::move(*storage);
    return msg(std::move(e));
  };
  const std::vector<uint8_t> km = {'k', 'm'};
  const struct {
    const char* what;
    pb::DTypeProto message;
    const char* text;
  } cases[] = {
      {"no arm", pb::DTypeProto{}, "Serde error: Unrecognized DType"},
      {"precision 256", msg(pb::Decimal{.precision = 256, .scale = 0}),
       "Other error: proto precision could not be downcast to u8"},
      {"precision checked before scale", msg(pb::Decimal{.precision = 256, .scale = 128}),
       "Other error: proto precision could not be downcast to u8"},
      {"scale 128", msg(pb::Decimal{.precision = 38, .scale = 128}),
       "Other error: proto scale could not be downcast to i8"},
      {"scale -129", msg(pb::Decimal{.precision = 38, .scale = -129}),
       "Other error: proto scale could not be downcast to i8"},
      {"scale -128 goes on to the decimal checks", msg(pb::Decimal{.precision = 38, .scale = -128}),
       "ok: decimal(38,-128)"},
      {"precision 0", msg(pb::Decimal{.precision = 0, .scale = 0}),
       "Other error: decimal precision must be between 1 and 76 (inclusive)"},
      {"precision 200", msg(pb::Decimal{.precision = 200, .scale = 0}),
       "Other error: decimal precision 200 exceeds MAX_PRECISION 76"},
      {"list without element", msg(pb::List{}), "Serde error: Invalid list element type"},
      {"fixed-size list without element", msg(pb::FixedSizeList{.size = 2}),
       "Serde error: Invalid fixed-size list element type"},
      {"list of an empty message: the nested error", msg(pb::List{.element_type = pb::DTypeProto{}}),
       "Serde error: Unrecognized DType"},
      {"struct whose second field has no arm",
       msg(pb::Struct{.names = {"a", "b"}, .dtypes = {i32_msg(), pb::DTypeProto{}}}),
       "Serde error: Unrecognized DType"},
      {"struct with more names than dtypes", msg(pb::Struct{.names = {"a", "b"}, .dtypes = {i32_msg()}}),
       "Serde error: Struct has 2 field names but 1 field dtypes"},
      {"struct with more dtypes than names", msg(pb::Struct{.names = {}, .dtypes = {i32_msg()}}),
       "Serde error: Struct has 0 field names but 1 field dtypes"},
      {"extension without storage", ext("test.tag", std::nullopt, km),
       "Other error: Extension DType missing storage proto"},
      {"extension whose storage fails: unchanged", ext("test.tag", pb::DTypeProto{}, km),
       "Serde error: Unrecognized DType"},
      {"unknown extension", ext("x.unknown", i32_msg(), km), "Serde error: Unregistered extension type ID: x.unknown"},
      {"plug-in refuses absent metadata", ext("test.tag", i32_msg(), std::nullopt),
       "Other error: Tag metadata must not be empty"},
      {"plug-in refuses the storage", ext("test.tag", msg(pb::Utf8{}), km),
       "Other error: Tag storage must be primitive, got utf8"},
      {"known extension", ext("test.tag", i32_msg(), km), "ok: test.tag[km](i32)"},
  };
  const TarnelSession session = tag_session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(DType::from_proto(c.message, session)), c.text);
  }
}

TEST(DTypeProto, UnknownExtensionIsKeptAsForeignWhenAllowed) {
  TarnelSession session = TarnelSession::empty();
  // With this switch an unregistered id no longer gives the "Unregistered extension type ID"
  // error; the type is kept with its id, storage and metadata.
  session.set_allow_unknown();
  pb::Extension e{.id = "x.geo", .storage_dtype = msg(pb::Binary{.nullable = true})};  // no metadata
  auto read = DType::from_proto(msg(e), session);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->to_string(), "x.geo[0B](binary?)");
  ASSERT_NE(ForeignExtDType::downcast(*read->as_extension()), nullptr);

  // Written again, the metadata is present and empty.
  e.metadata = std::vector<uint8_t>{};
  EXPECT_EQ(tarnel_expect(read->to_proto(), "converts"), msg(e));

  // Nothing here can interpret the metadata of an unknown kind, so its bytes must come back
  // unchanged.
  e.metadata = std::vector<uint8_t>{9, 8, 7};
  EXPECT_EQ(tarnel_expect(tarnel_expect(DType::from_proto(msg(e), session), "reads").to_proto(), "converts"), msg(e));
}

// The second type hides the unwritable one in a list inside a struct: the error has to travel up
// through both levels, and its text stays the same as at the top.
TEST(DTypeProto, FailuresOfTheTypeFailTheConversion) {
  EXPECT_EQ(serde_test::unwritable(i32()).to_proto().error().to_string(), "Other error: metadata cannot be written");
  EXPECT_EQ(strct({"a"}, {DType::list(serde_test::unwritable(i32()), N)}).to_proto().error().to_string(),
            "Other error: metadata cannot be written");
}

}  // namespace
}  // namespace tarnel
