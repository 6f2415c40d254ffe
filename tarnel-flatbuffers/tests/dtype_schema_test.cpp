// The logical-type schema: bytes written by the generated builders, reading
// back through the generated accessors, and verification of hand-made
// buffers that no builder writes.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb_test_support.hpp"
#include "tarnel/flatbuffers/dtype.hpp"

namespace tarnel::fb {
namespace {

using testing::AlignedBytes;
using testing::ByteImage;
using testing::finish;
using testing::verify_text;
namespace d = dtype;
using ::flatbuffers::FlatBufferBuilder;
using ::flatbuffers::Offset;

// A nullable i32, laid out as a default builder does.
const std::vector<uint8_t> kNullableI32 = {
    0x0c, 0x00, 0x00, 0x00,                          // root: DType at 12
    0x08, 0x00, 0x0c, 0x00, 0x07, 0x00, 0x08, 0x00,  // DType vtable: 8 bytes, table 12, type_type +7, type_ +8
    0x08, 0x00, 0x00, 0x00,                          // DType at 12: vtable at 12 - 8
    0x00, 0x00, 0x00, 0x03,                          // tag 3 (Primitive) at 19
    0x0c, 0x00, 0x00, 0x00,                          // type_ at 20: member at 32
    0x08, 0x00, 0x08, 0x00, 0x06, 0x00, 0x07, 0x00,  // Primitive vtable: ptype +6, nullable +7
    0x08, 0x00, 0x00, 0x00,                          // Primitive at 32: vtable at 24
    0x00, 0x00, 0x06, 0x01,                          // ptype 6 (i32), nullable 1
};

// A hand image whose root DType (at 12) has its tag at 19 and its member
// offset at 20, pointing to a member table at 36 whose vtable (up to four
// slots) sits at 24. Member fields live at 36 + their vtable entry.
ByteImage with_member(size_t size, uint8_t tag, std::initializer_list<uint16_t> member_slots) {
  ByteImage image(size);
  // Root offset 12, then the DType vtable at 4: 8 bytes long, table size 12, tag at +7 and member
  // offset at +8.
  image.u32(0, 12).u16(4, 8).u16(6, 12).u16(8, 7).u16(10, 8);
  // The DType's vtable is at 12 - 8 = 4. Its tag lands at 12 + 7 = 19, and the member offset at 20
  // leads to 20 + 16 = 36.
  image.i32(12, 8).u8(19, tag).u32(20, 16);
  // Two slots give a length of 4 + 2 * 2 = 8. Four give 12, which ends at 36, right where the
  // member table begins, so a fifth would overlap it.
  image.u16(24, static_cast<uint16_t>(4 + 2 * member_slots.size())).u16(26, 8);
  size_t entry = 28;
  for (uint16_t slot : member_slots) {
    image.u16(entry, slot);
    entry += 2;
  }
  // The member's vtable is at 36 - 12 = 24.
  image.i32(36, 12);
  // The image is returned unfinished so that a case can add field bytes or overwrite what was set
  // here, such as the member offset at 20.
  return image;
}

// Reports a failed verification and returns null. The root points into the given bytes, so they
// must outlive it.
const d::DType* read_root(const AlignedBytes& bytes) {
  auto root = root_as_dtype(bytes.span());
  EXPECT_TRUE(root.ok()) << root.error();
  return root.ok() ? *root : nullptr;
}

TEST(DTypeSchema, BuilderWritesTheDocumentedBytes) {
  FlatBufferBuilder builder;
  // Both values differ from the defaults, so the builder stores them and the Primitive vtable gets
  // two slots.
  auto member = d::CreatePrimitive(builder, 6, true);
  auto bytes = finish(builder, d::CreateDType(builder, d::Type::Primitive, member.Union()));
  EXPECT_EQ(bytes, kNullableI32);

  // Reading needs a start on an 8-byte boundary, which a plain byte vector does not promise, hence
  // the copy.
  AlignedBytes copy(bytes);
  const d::Primitive* primitive = read_root(copy)->type_as_Primitive();
  ASSERT_NE(primitive, nullptr);
  EXPECT_EQ(primitive->ptype(), 6);
  EXPECT_TRUE(primitive->nullable());
}

TEST(DTypeSchema, DefaultsAreLeftOut) {
  // A non-nullable u8 has only defaults: its Primitive vtable has no slots.
  FlatBufferBuilder builder;
  // Leaving out the arguments gives ptype 0 and nullable false, which the builder does not store.
  auto member = d::CreatePrimitive(builder);
  AlignedBytes copy(finish(builder, d::CreateDType(builder, d::Type::Primitive, member.Union())));
  const d::Primitive* primitive = read_root(copy)->type_as_Primitive();
  ASSERT_NE(primitive, nullptr);
  size_t at = table_position(copy.span(), primitive);
  int32_t soffset = 0;
  uint16_t vtable_len = 0;
  // The table begins with its signed offset, and subtracting that from the table's position gives
  // the vtable, whose first two bytes are its length.
  std::memcpy(&soffset, copy.span().data() + at, 4);
  std::memcpy(&vtable_len, copy.span().data() + at - soffset, 2);
  // Four bytes are the two header entries alone. The accessors below must therefore supply the
  // defaults themselves.
  EXPECT_EQ(vtable_len, 4);
  EXPECT_EQ(primitive->ptype(), 0);
  EXPECT_FALSE(primitive->nullable());
}

// A struct holding every other kind, written and read back field by field.
TEST(DTypeSchema, EveryKindRoundTrips) {
  FlatBufferBuilder b;
  // The builder cannot nest one table inside another under construction, so each member is
  // finished before the DType that wraps it.
  auto dtype = [&b](d::Type tag, Offset<void> member) { return d::CreateDType(b, tag, member); };
  // One name for each entry of fields below, in the same order, as the loops and indexes further
  // down rely on it.
  std::vector<std::string> names = {"l", "f", "d", "e", "n", "b", "bin", "v", "u", "s"};
  auto names_vec = b.CreateVectorOfStrings(names);
  auto i64 = dtype(d::Type::Primitive, d::CreatePrimitive(b, 7).Union());
  auto utf8 = dtype(d::Type::Utf8, d::CreateUtf8(b, true).Union());
  auto storage = dtype(d::Type::Primitive, d::CreatePrimitive(b, 3, true).Union());
  // Both vectors are present but empty, so names() later gives size 0 instead of null.
  auto empty_struct = d::CreateStruct_(b, b.CreateVectorOfStrings(std::vector<std::string>{}),
                                       b.CreateVector(std::vector<Offset<d::DType>>{}));
  std::vector<uint8_t> metadata = {1, 2, 3};
  // The optional arguments vary between nullable and not, so reading back covers stored flags as
  // well as defaulted ones.
  std::vector<Offset<d::DType>> fields = {
      dtype(d::Type::List, d::CreateList(b, i64, true).Union()),
      dtype(d::Type::FixedSizeList, d::CreateFixedSizeList(b, utf8, 3).Union()),
      dtype(d::Type::Decimal, d::CreateDecimal(b, 10, -2, true).Union()),
      dtype(d::Type::Extension, d::CreateExtensionDirect(b, "tarnel.uuid", storage, &metadata).Union()),
      dtype(d::Type::Null, d::CreateNull(b).Union()),
      dtype(d::Type::Bool, d::CreateBool(b, true).Union()),
      dtype(d::Type::Binary, d::CreateBinary(b).Union()),
      dtype(d::Type::Variant, d::CreateVariant(b, true).Union()),
      dtype(d::Type::Union, d::CreateUnion(b).Union()),
      dtype(d::Type::Struct_, empty_struct.Union()),
  };
  auto root = dtype(d::Type::Struct_, d::CreateStruct_(b, names_vec, b.CreateVector(fields), true).Union());
  AlignedBytes copy(finish(b, root));

  // A type_as_ accessor gives null when the tag names another member, so the null checks also
  // confirm the tag.
  const d::Struct_* s = read_root(copy)->type_as_Struct_();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->nullable());
  ASSERT_EQ(s->names()->size(), names.size());
  ASSERT_EQ(s->dtypes()->size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(s->names()->Get(i)->str(), names[i]);
  // Index i picks the entry written at place i of fields: 0 is the List and 9 the empty Struct_.
  auto field = [&](size_t i) { return s->dtypes()->Get(i); };

  const d::List* list = field(0)->type_as_List();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->nullable());
  // Follows the List to its own DType and from there to the Primitive, proving that nested types
  // survive the trip.
  EXPECT_EQ(list->element_type()->type_as_Primitive()->ptype(), 7);

  const d::FixedSizeList* fsl = field(1)->type_as_FixedSizeList();
  ASSERT_NE(fsl, nullptr);
  EXPECT_EQ(fsl->size(), 3u);
  EXPECT_FALSE(fsl->nullable());
  EXPECT_TRUE(fsl->element_type()->type_as_Utf8()->nullable());

  const d::Decimal* decimal = field(2)->type_as_Decimal();
  ASSERT_NE(decimal, nullptr);
  EXPECT_EQ(decimal->precision(), 10);
  // A negative scale shows that the byte is read back as signed. Read as unsigned it would be 254.
  EXPECT_EQ(decimal->scale(), -2);
  EXPECT_TRUE(decimal->nullable());

  const d::Extension* ext = field(3)->type_as_Extension();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->id()->str(), "tarnel.uuid");
  EXPECT_EQ(std::vector<uint8_t>(ext->metadata()->begin(), ext->metadata()->end()), metadata);
  EXPECT_EQ(ext->storage_dtype()->type_as_Primitive()->ptype(), 3);

  // Null has no fields, so a non-null member is all there is to check.
  EXPECT_NE(field(4)->type_as_Null(), nullptr);
  EXPECT_TRUE(field(5)->type_as_Bool()->nullable());
  EXPECT_FALSE(field(6)->type_as_Binary()->nullable());
  EXPECT_TRUE(field(7)->type_as_Variant()->nullable());
  EXPECT_FALSE(field(8)->type_as_Union()->nullable());
  EXPECT_EQ(field(9)->type_as_Struct_()->names()->size(), 0u);
}

// One buffer with the complete text that verifying it must give, trace included.
struct HandCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string expected;  // verification text, or "ok"
};

std::vector<HandCase> hand_cases() {
  std::vector<HandCase> cases;
  // Root and framing.
  for (size_t n : {0, 1, 3}) {
    // The root offset needs four bytes, so each of these lengths fails on the same range.
    cases.push_back({"short buffer", std::vector<uint8_t>(n, 0), "Range [0, 4) is out of bounds."});
  }
  // The offset is followed first, and the failure comes from reading the table header at 64 in an
  // 8-byte buffer.
  cases.push_back({"root offset past the end", ByteImage(8).u32(0, 64).bytes(), "Range [64, 68) is out of bounds."});
  // 66 is also past the end, but alignment is checked before range, so that is the error reported.
  cases.push_back({"root offset not a multiple of 4", ByteImage(8).u32(0, 66).bytes(),
                   "Type `i32` at position 66 is unaligned."});
  // The table at 4 puts its vtable at 4 - 8 = -4.
  cases.push_back({"vtable before the buffer", ByteImage(8).u32(0, 4).i32(4, 8).bytes(),
                   "Signed offset at position 4 has value 8 which points out of bounds."});
  // Here 4 - (-4) = 8 equals the buffer size, the smallest position already out of bounds.
  cases.push_back({"vtable past the end", ByteImage(8).u32(0, 4).i32(4, -4).bytes(),
                   "Signed offset at position 4 has value -4 which points out of bounds."});
  // The vtable at 8 - 4 = 4 claims 10 bytes, so it would end at 14 in a buffer of 12.
  cases.push_back({"vtable longer than the buffer", ByteImage(12).u32(0, 8).u16(4, 10).i32(8, 4).bytes(),
                   "Range [4, 14) is out of bounds."});
  // The end at 4 + 5 = 9 is within the buffer, so it is the odd position that fails.
  cases.push_back({"vtable of odd length", ByteImage(12).u32(0, 8).u16(4, 5).i32(8, 4).bytes(),
                   "Type `u16` at position 9 is unaligned."});

  // The union of the root table.
  cases.push_back({"neither tag nor member", ByteImage(12).u32(0, 8).u16(4, 4).u16(6, 4).i32(8, 4).bytes(), "ok"});
  // A vtable of 6 bytes has room for slot 0 alone, so the member's entry at 6 counts as absent.
  cases.push_back({"tag without member",
                   ByteImage(20).u32(0, 12).u16(4, 6).u16(6, 8).u16(8, 4).i32(12, 8).u8(16, 2).bytes(),
                   "Exactly one of union discriminant (`type_type`) and value (`type_`) are present."});
  // The vtable has both slots this time, and the 0 in the first marks the tag as absent. No trace
  // follows, since the mismatch is found before a field is recorded.
  cases.push_back({"member without tag",
                   ByteImage(20).u32(0, 12).u16(4, 8).u16(6, 8).u16(8, 0).u16(10, 4).i32(12, 8).u32(16, 0).bytes(),
                   "Exactly one of union discriminant (`type_type`) and value (`type_`) are present."});
  // These lie outside the known tags 1 to 12. The member offset would lead far past the end, so
  // "ok" proves that it was not followed.
  for (uint8_t tag : {0, 13, 255}) {
    cases.push_back({"unknown tag: the member is not followed",
                     ByteImage(24).u32(0, 12).u16(4, 8).u16(6, 12).u16(8, 7).u16(10, 8).i32(12, 8).u8(19, tag)
                         .u32(20, 0xfffffff1).bytes(),
                     "ok"});
  }
  // Replaces the helper's member offset, giving 20 + 100 = 120. The Bool table is never entered,
  // so both trace lines come from the root DType and share position 20.
  cases.push_back({"member offset past the end", with_member(40, 2, {}).u32(20, 100).bytes(),
                   "Range [120, 124) is out of bounds.\n"
                   "\twhile verifying union variant `Type::Bool` at position 20\n"
                   "\twhile verifying table field `type_` at position 20"});

  // Member tables.
  cases.push_back({"empty Null table", with_member(40, 1, {}).bytes(), "ok"});
  // The flag sits at 36 + 4 = 40. Scalars are checked for alignment and bounds, not for value.
  cases.push_back({"nullable byte of 7", with_member(44, 2, {4}).u8(40, 7).bytes(), "ok"});
  // ptype is at 40 and nullable at 41. The number 11 is not compared with a list of known types.
  cases.push_back({"ptype beyond f64", with_member(44, 3, {4, 5}).u8(40, 11).bytes(), "ok"});
  // The field would be at 36 + 4 = 40, one past the last byte of a 40-byte buffer.
  cases.push_back({"scalar past the end", with_member(40, 5, {4}).bytes(),
                   "Range [40, 41) is out of bounds.\n"
                   "\twhile verifying table field `nullable` at position 40\n"
                   "\twhile verifying union variant `Type::Utf8` at position 20\n"
                   "\twhile verifying table field `type_` at position 20"});
  // Zero entries leave element_type and nullable absent, so the one field visited is size at 36 +
  // 6 = 42, which is not a multiple of 4.
  cases.push_back({"FixedSizeList size not 4-aligned", with_member(48, 10, {0, 6, 0}).bytes(),
                   "Type `u32` at position 42 is unaligned.\n"
                   "\twhile verifying table field `size` at position 42\n"
                   "\twhile verifying union variant `Type::FixedSizeList` at position 20\n"
                   "\twhile verifying table field `type_` at position 20"});
  // The id offset leads to 40 + 1000 = 1040, where reading the string's length fails.
  cases.push_back({"Extension id offset past the end", with_member(44, 9, {4}).u32(40, 1000).bytes(),
                   "Range [1040, 1044) is out of bounds.\n"
                   "\twhile verifying table field `id` at position 40\n"
                   "\twhile verifying union variant `Type::Extension` at position 20\n"
                   "\twhile verifying table field `type_` at position 20"});
  // Extension id string at 44: length 2, "ab", then the terminator (or not).
  cases.push_back({"string with its NUL", with_member(52, 9, {4}).u32(40, 4).u32(44, 2).text(48, "ab").bytes(),
                   "ok"});
  // The stored length is still 2, so the c at 50 stands where the zero should be.
  cases.push_back({"string without NUL", with_member(52, 9, {4}).u32(40, 4).u32(44, 2).text(48, "abc").bytes(),
                   "String in range [48, 50) is missing its null terminator.\n"
                   "\twhile verifying table field `id` at position 40\n"
                   "\twhile verifying union variant `Type::Extension` at position 20\n"
                   "\twhile verifying table field `type_` at position 20"});
  // The buffer ends at 50, directly after "ab", so there is no byte left to hold a terminator.
  cases.push_back({"string ending the buffer", with_member(50, 9, {4}).u32(40, 4).u32(44, 2).text(48, "ab").bytes(),
                   "String in range [48, 50) is missing its null terminator.\n"
                   "\twhile verifying table field `id` at position 40\n"
                   "\twhile verifying union variant `Type::Extension` at position 20\n"
                   "\twhile verifying table field `type_` at position 20"});
  // The byte ff cannot occur in UTF-8, so the error gives a length of 1. Index 1 counts from the
  // string's start, which is position 49 in the buffer.
  cases.push_back({"string with invalid UTF-8",
                   with_member(52, 9, {4}).u32(40, 4).u32(44, 2).text(48, "a\xff").bytes(),
                   "Utf8 error for string in [48, 50): invalid utf-8 sequence of 1 bytes from index 1\n"
                   "\twhile verifying table field `id` at position 40\n"
                   "\twhile verifying union variant `Type::Extension` at position 20\n"
                   "\twhile verifying table field `type_` at position 20"});
  // The byte c3 opens a two-byte character, but the string's length ends there. The zero at 50 is
  // not part of the text and cannot complete it.
  cases.push_back({"string cut inside a character",
                   with_member(52, 9, {4}).u32(40, 4).u32(44, 2).text(48, "a\xc3").bytes(),
                   "Utf8 error for string in [48, 50): incomplete utf-8 byte sequence from index 1\n"
                   "\twhile verifying table field `id` at position 40\n"
                   "\twhile verifying union variant `Type::Extension` at position 20\n"
                   "\twhile verifying table field `type_` at position 20"});
  return cases;
}

TEST(DTypeSchema, HandMadeBuffers) {
  for (const HandCase& c : hand_cases()) {
    // A mismatch is reported with the case's name and the loop goes on, so one run shows all
    // failing cases.
    EXPECT_EQ(verify_text(c.bytes, dtype_table), c.expected) << c.name;
  }
}

TEST(DTypeSchema, AcceptedOddValuesReadBack) {
  AlignedBytes seven(with_member(44, 2, {4}).u8(40, 7).bytes());
  // A stored 7 reads as true, since the accessor tests for nonzero.
  EXPECT_TRUE(read_root(seven)->type_as_Bool()->nullable());
  AlignedBytes ptype(with_member(44, 3, {4, 5}).u8(40, 11).bytes());
  EXPECT_EQ(read_root(ptype)->type_as_Primitive()->ptype(), 11);
  AlignedBytes tag13(ByteImage(24).u32(0, 12).u16(4, 8).u16(6, 12).u16(8, 7).u16(10, 8).i32(12, 8).u8(19, 13)
                         .u32(20, 0xfffffff1).bytes());
  // The raw tag comes back unchanged, so code that switches on the type has to deal with values
  // outside the enum.
  EXPECT_EQ(static_cast<int>(read_root(tag13)->type_type()), 13);
}

// A string in `names` and a field type in `dtypes`, each broken after the
// builder wrote them, are found through the vector element that holds them.
TEST(DTypeSchema, StructFieldsAreVerifiedUpFront) {
  FlatBufferBuilder b;
  auto names = b.CreateVectorOfStrings(std::vector<std::string>{"a", "b"});
  std::vector<Offset<d::DType>> types = {d::CreateDType(b, d::Type::Null, d::CreateNull(b).Union()),
                                         d::CreateDType(b, d::Type::Bool, d::CreateBool(b, true).Union())};
  auto root = d::CreateDType(b, d::Type::Struct_, d::CreateStruct_(b, names, b.CreateVector(types)).Union());
  std::vector<uint8_t> good = finish(b, root);
  AlignedBytes view(good);
  const d::Struct_* s = read_root(view)->type_as_Struct_();
  ASSERT_NE(s, nullptr);
  // Positions are measured in the intact buffer. Each change below alters one byte and moves
  // nothing, so they hold for the broken copies too.
  size_t names_at = table_position(view.span(), s->names());
  // This is the first character of "b", not the string's length field, so the string spans one
  // byte and its terminator follows at name_b + 1.
  size_t name_b = table_position(view.span(), s->names()->Get(1)->c_str());
  size_t dtypes_at = table_position(view.span(), s->dtypes());
  size_t second_type = table_position(view.span(), s->dtypes()->Get(1));

  auto broken = good;
  broken[name_b + 1] = 'x';  // the terminator of "b"
  std::string text = verify_text(broken, dtype_table);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            fmt::format("String in range [{}, {}) is missing its null terminator.", name_b, name_b + 1));
  // The vector starts with a 4-byte length, putting element 0 at names_at + 4 and element 1 at
  // names_at + 8.
  EXPECT_NE(text.find(fmt::format("\twhile verifying vector element 1 at position {}\n"
                                  "\twhile verifying table field `names` at position",
                                  names_at + 8)),
            std::string::npos)
      << text;

  // Starts again from the intact bytes, so that the name broken above does not fail first.
  broken = good;
  broken[second_type] ^= 1;  // the soffset of the second field's DType: now misaligned vtable
  text = verify_text(broken, dtype_table);
  // The damaged DType is refused before it gets a frame, so the innermost step is the vector
  // element that points to it.
  EXPECT_NE(text.find(fmt::format("\twhile verifying vector element 1 at position {}\n"
                                  "\twhile verifying table field `dtypes` at position",
                                  dtypes_at + 8)),
            std::string::npos)
      << text;
}

// Each level of list nesting costs two tables (DType and List).
std::vector<uint8_t> nested_lists(int levels) {
  FlatBufferBuilder b;
  // The innermost type comes first, because a builder can refer only to what is already finished.
  // It adds two tables of its own, making 2 * levels + 2 in all.
  auto inner = d::CreateDType(b, d::Type::Primitive, d::CreatePrimitive(b, 2).Union());
  for (int i = 0; i < levels; ++i) inner = d::CreateDType(b, d::Type::List, d::CreateList(b, inner).Union());
  return finish(b, inner);
}

TEST(DTypeSchema, NestingDepthLimit) {
  // 31 lists reach depth 2 * 31 + 2 = 64, the deepest accepted. With 32, the last List is at 64
  // and its element type would be at 65.
  EXPECT_EQ(verify_text(nested_lists(31), dtype_table), "ok");
  std::string text = verify_text(nested_lists(32), dtype_table);
  EXPECT_TRUE(text.starts_with("Nested table depth limit reached.\n\twhile verifying table field `element_type`"))
      << text;
  // Three steps per level: element_type, the List member, type_. The error
  // carries all of them; its text shows the four nearest the fault and the
  // root's two.
  const std::vector<uint8_t> bytes = nested_lists(32);
  const AlignedBytes copy(bytes);
  const std::optional<VerifyError> error = find_verify_error(copy.span(), dtype_table);
  ASSERT_TRUE(error);
  // Each List frame gives one step and each DType frame two, as it records both the member and the
  // field. The refused innermost DType gives none.
  EXPECT_EQ(error->trace.size(), 3u * 32);
  // Every step starts with a newline, so the count is four inner steps, one line for those left
  // out, and two outer steps.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 1 + 2) << text;
  // Of 96 steps 6 are shown, leaving 90. The line after the gap is the root's union member, since
  // a frame lists its member before its field.
  EXPECT_NE(text.find("\n\t... 90 more steps\n\twhile verifying union variant `Type::List` at position"),
            std::string::npos)
      << text;
  // The last trace entry belongs to the root, and its position is taken from the error so as not
  // to depend on the builder's layout.
  EXPECT_TRUE(text.ends_with("\twhile verifying table field `type_` at position " +
                             std::to_string(error->trace.back().position)))
      << text;
}

TEST(DTypeSchema, ErrorsAreFlatBuffersErrors) {
  auto result = verify_dtype_buffer(std::vector<uint8_t>(3, 0));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::FlatBuffers);
  // The general error puts its own prefix before the verifier's text.
  EXPECT_EQ(result.error().to_string(), "Flat buffers error: Range [0, 4) is out of bounds.");

  // Root offset 64 in a buffer of four bytes: the offset itself can be read, but the table it
  // names cannot.
  AlignedBytes bad(std::vector<uint8_t>{0x40, 0, 0, 0});
  auto root = root_as_dtype(bad.span());
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().kind(), ErrorKind::FlatBuffers);
}

TEST(DTypeSchemaDeathTest, UnalignedBaseIsACallerError) {
  // Storage of 64-bit integers starts on an 8-byte boundary, so adding one byte is certain to miss
  // it. The 40 bytes end at 41, within the 64 available.
  std::vector<uint64_t> storage(8, 0);
  std::span<const uint8_t> shifted(reinterpret_cast<const uint8_t*>(storage.data()) + 1, 40);
  // A misaligned start ends the process with code 101 instead of coming back as an error, so it
  // has to be tested in a child process.
  EXPECT_EXIT((void)root_as_dtype(shifted), ::testing::ExitedWithCode(101),
              "assertion failed: flatbuffer bytes start on an 8-byte boundary");
}

}  // namespace
}  // namespace tarnel::fb
