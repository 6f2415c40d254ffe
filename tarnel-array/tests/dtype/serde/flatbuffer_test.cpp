/*
 * Takes logical types through FlatBuffers in both directions: exact output bytes, round trips, and
 * buffers built by hand that reading must refuse or keep. Reading verifies the buffer's structure
 * first and then decodes it, so errors fall into two groups, verification failures and refusals by
 * the decoder. Struct fields are checked during the read but stay as views into the shared buffer,
 * and each request for a field's value decodes it again. The helpers build tables with parts
 * missing or out of range, which the ordinary writer would not produce.
 */
#include "tarnel/array/dtype/serde/flatbuffer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tarnel/array/dtype/serde/foreign_ext.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;
using test::i32;
using test::strct;

namespace fbd = fb::dtype;
using ::flatbuffers::FlatBufferBuilder;
using ::flatbuffers::Offset;
using serde_test::tag;
using serde_test::tag_session;

// Each list adds two nested tables, a DType and its List, and the i32 leaf adds two more. 31 lists
// therefore nest 64 tables deep and 32 lists 66, and the tests below expect the first to be read
// and the second to be refused.
DType nested_lists(int depth) {
  DType d = i32();
  for (int i = 0; i < depth; ++i) d = DType::list(d, N);
  return d;
}

// Finish must come before the buffer pointer is asked for. The bytes are copied out, so the result
// outlives the builder.
std::vector<uint8_t> finish(FlatBufferBuilder& fbb, Offset<fbd::DType> root) {
  fbb.Finish(root);
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// A failed write is recorded as a test failure without stopping the test, and the empty vector
// returned then fails whatever the caller checks next.
std::vector<uint8_t> write(const DType& dtype) {
  FlatBufferBuilder fbb;
  auto root = dtype.write_flatbuffer(fbb);
  EXPECT_TRUE(root.ok()) << root.error();
  return root.ok() ? finish(fbb, *root) : std::vector<uint8_t>{};
}

// The bytes are copied into a ByteBuffer because viewed fields keep using the buffer after the
// read, while callers often pass a temporary vector.
TarnelResult<DType> read(std::span<const uint8_t> bytes, const TarnelSession& session) {
  return DType::from_flatbuffer(ByteBuffer::copy_from(bytes), session);
}

// Folds both outcomes into one string so that a table can expect either; the "ok: " prefix keeps a
// type's text from passing for an error.
std::string text_of(const TarnelResult<DType>& result) {
  return result.ok() ? "ok: " + result.value().to_string() : result.error().to_string();
}

// ---- Writing -----------------------------------------------------------------

TEST(DTypeFlatbufferWrite, WritesTheHandComputedBytes) {
  // Numbers are little-endian. In the first case the root offset 12 leads to the DType table,
  // whose leading 8 puts its vtable at 12 - 8 = 4. The vtable places the tag at 12 + 7 = 19 and
  // the member offset at 12 + 8 = 20; the 8 stored there leads to the member at 28. The second
  // case works the same way: 20 + 12 = 32 for the Decimal table, with precision at 38 and scale at
  // 39.
  const struct {
    const char* what;
    DType dtype;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"u8: both fields at their defaults, so the Primitive table has none",
       DType::primitive(PType::U8, N),
       {
           0x0c, 0x00, 0x00, 0x00,                          // root: DType at 12
           0x08, 0x00, 0x0c, 0x00, 0x07, 0x00, 0x08, 0x00,  // DType vtable: type_type +7, type_ +8
           0x08, 0x00, 0x00, 0x00,                          // DType: vtable at 4
           0x00, 0x00, 0x00, 0x03,                          // tag 3 (Primitive)
           0x08, 0x00, 0x00, 0x00,                          // type_: member at 28
           0x04, 0x00, 0x04, 0x00,                          // Primitive vtable: no slots
           0x04, 0x00, 0x00, 0x00,                          // Primitive: vtable at 24
       }},
      {"decimal(10,2): scale before precision, nullable left out",
       DType::decimal(DecimalDType(10, 2), N),
       {
           0x0c, 0x00, 0x00, 0x00,                          // root: DType at 12
           0x08, 0x00, 0x0c, 0x00, 0x07, 0x00, 0x08, 0x00,  // DType vtable
           0x08, 0x00, 0x00, 0x00,                          // DType: vtable at 4
           0x00, 0x00, 0x00, 0x04,                          // tag 4 (Decimal)
           0x0c, 0x00, 0x00, 0x00,                          // type_: member at 32
           0x08, 0x00, 0x08, 0x00, 0x06, 0x00, 0x07, 0x00,  // Decimal vtable: precision +6, scale +7
           0x08, 0x00, 0x00, 0x00,                          // Decimal: vtable at 24
           0x00, 0x00, 0x0a, 0x02,                          // precision 10, scale 2
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing whole buffers also pins the order in which the writer adds fields, so a reordering
    // fails here even if the result would still decode.
    EXPECT_EQ(write(c.dtype), c.bytes);
  }
}

TEST(DTypeFlatbufferWrite, RepeatedFieldNamesAreWrittenTwice) {
  auto bytes = write(strct({"a", "a"}, {i32(), i32()}));
  // The pointers read below point into this copy, so it has to stay alive until the last check.
  auto aligned = ByteBuffer::copy_from(bytes);
  auto root = fb::root_as_dtype(aligned.as_slice());
  ASSERT_TRUE(root.ok()) << root.error();
  const auto* names = (*root)->type_as_Struct_()->names();
  ASSERT_EQ(names->size(), 2u);
  // This compares addresses, not text: if the writer stored equal names once and shared them, both
  // entries would give the same pointer.
  EXPECT_NE(names->Get(0), names->Get(1));
}

TEST(DTypeFlatbufferWrite, FailuresOfTheTypeFailTheWrite) {
  // A field kept in serialized form whose bytes no longer decode.
  struct BrokenView : ViewedDType {
    // Stands in for a field whose bytes went bad: the writer has to resolve a viewed field to
    // write it, so this error must become the result of the write.
    TarnelResult<DType> decode() const override { return TarnelError::serialization("Unknown PType variant"); }
    void fmt_debug(DebugWriter& w) const override { w.unit("BrokenView"); }
  };
  auto viewed_bad_field = [] {
    // One field is owned and one viewed, a mix that StructFields accepts in the same struct.
    std::vector<FieldDType> fields{FieldDType(i32()), FieldDType(Ref<const ViewedDType>(make_ref<BrokenView>()))};
    return DType::struct_(StructFields(FieldNames{"a", "b"}, std::move(fields)), N);
  };
  const struct {
    const char* what;
    DType dtype;
    const char* error;
  } cases[] = {
      {"extension metadata", serde_test::unwritable(i32()), "Other error: metadata cannot be written"},
      {"extension metadata in a field", strct({"x"}, {DType::list(serde_test::unwritable(i32()), N)}),
       "Other error: metadata cannot be written"},
      {"unresolvable field", viewed_bad_field(), "Serde error: Unknown PType variant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlatBufferBuilder fbb;
    auto result = c.dtype.write_flatbuffer(fbb);
    // Fatal, because asking a successful result for its error below would make no sense.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), c.error);
  }
}

TEST(DTypeFlatbufferWrite, RefusesToGrowPastTheCeiling) {
  // Two separate places can carry a long payload, a field name and extension metadata, and both
  // must respect the limit. 1000 payload bytes plus the surrounding tables exceed 1024 but stay
  // below 2048.
  const DType long_name = strct({std::string(1000, 'n')}, {i32()});
  const DType big_metadata = tag(i32(), std::string(1000, 'm'));
  for (const DType& dtype : {long_name, big_metadata}) {
    FlatBufferBuilder small;
    // The inner function is called directly because it takes the size limit as an argument, so the
    // test needs no huge type.
    auto refused = dtype_serde_detail::write_dtype_flatbuffer(dtype, small, 1024);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(),
              "Other error: logical type does not fit in a flatbuffer of at most 1024 bytes");
    // A fresh builder, so nothing left from the refused attempt counts towards the 2048 bytes.
    FlatBufferBuilder enough;
    EXPECT_TRUE(dtype_serde_detail::write_dtype_flatbuffer(dtype, enough, 2048).ok());
  }
}

// ---- Round trips -------------------------------------------------------------

TEST(DTypeFlatbuffer, EveryKindRoundTrips) {
  // Besides the ordinary kinds, the list holds edge values: the maximum decimal precision 76 with
  // a negative scale, a fixed-size list of length 0, a struct without fields, a struct with a
  // repeated name, and 31 nested lists, the deepest nesting these tests expect to be read.
  const DType cases[] = {
      DType::null(),
      DType::boolean(N),
      DType::boolean(Y),
      DType::primitive(PType::U8, N),
      DType::primitive(PType::F64, Y),
      DType::decimal(DecimalDType(10, 2), Y),
      DType::decimal(DecimalDType(76, -5), N),
      DType::utf8(Y),
      DType::binary(N),
      DType::list(i32(Y), Y),
      DType::fixed_size_list(DType::primitive(PType::F32, N), 3, N),
      DType::fixed_size_list(DType::utf8(N), 0, Y),
      strct({}, {}),
      strct({"a", "b", "a"}, {i32(), DType::utf8(Y), DType::null()}, Y),
      DType::list(strct({"inner"}, {strct({"deep"}, {DType::binary(Y)})}), N),
      DType::variant(Y),
      DType::union_(N),
      tag(i32(Y), "km"),
      strct({"t"}, {DType::list(tag(DType::primitive(PType::U16, N), "s"), Y)}),
      nested_lists(31),
  };
  // The session must know the tag extension, since two of the types carry it and would not resolve
  // otherwise.
  const TarnelSession session = tag_session();
  for (const DType& dtype : cases) {
    SCOPED_TRACE(dtype.to_string());
    auto back = read(write(dtype), session);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, dtype) << back->to_string();
    // The original owns its field types while the copy read back holds views, so equality and hash
    // must both depend on the type alone and not on how a field is stored.
    EXPECT_EQ(back->hash(), dtype.hash());
  }
}

TEST(DTypeFlatbuffer, StructFieldsStayInTheBufferUntilAsked) {
  const DType inner = strct({"x"}, {DType::utf8(Y)});
  const DType dtype = DType::list(strct({"a", "b"}, {i32(), inner}), N);
  // An empty session is enough here because the type contains no extension.
  auto back = read(write(dtype), TarnelSession::empty());
  ASSERT_TRUE(back.ok()) << back.error();
  // Element types decode eagerly; the struct inside keeps its fields viewed.
  const StructFields& fields = back->element_type().as_struct_fields();
  ASSERT_EQ(fields.size(), 2u);
  for (const FieldDType& field : fields.dtypes()) EXPECT_TRUE(field.is_viewed());
  auto b = fields.dtypes()[1].value();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*b, inner);
  // Decoding a field goes one struct level deep: the struct just obtained again holds its own
  // field as a view.
  EXPECT_TRUE(b->as_struct_fields().dtypes()[0].is_viewed());
  // Nothing is cached: asking again decodes again, to an equal type.
  EXPECT_EQ(tarnel_expect(fields.dtypes()[1].value(), "decodes"), inner);
}

// A field still in the buffer shows where it sits; a decoded one, its type.
TEST(DTypeFlatbuffer, ViewedFieldsShowTheirPlaceInTheBuffer) {
  const DType dtype = strct({"a"}, {i32()});
  auto back = read(write(dtype), TarnelSession::empty());
  ASSERT_TRUE(back.ok()) << back.error();
  const StructFields& fields = back->as_struct_fields();
  // A cast to a reference throws if the view is of another class, so a wrong kind of field fails
  // the test here. The concrete class is needed for its buffer and location, which the expected
  // text takes from the view itself instead of fixed numbers.
  const auto& viewed = dynamic_cast<const FlatbufferViewedDType&>(*fields.dtypes()[0].viewed());
  const std::string text = to_debug_string(fields);
  EXPECT_EQ(text, fmt::format("StructFields {{ names: FieldNames([FieldName(\"a\")]), dtypes: [FieldDType {{ inner: "
                              "View(ViewedDType {{ flatbuffer: {}, flatbuffer_loc: {}, session: TarnelSession({{}}) }}) "
                              "}}] }}",
                              to_debug_string(viewed.flatbuffer()), viewed.flatbuffer_loc()));
  // The type built in memory prints its field as Owned, in contrast to the View above.
  EXPECT_EQ(to_debug_string(dtype.as_struct_fields()),
            "StructFields { names: FieldNames([FieldName(\"a\")]), dtypes: [FieldDType { inner: "
            "Owned(Primitive(I32, NonNullable)) }] }");
}

TEST(DTypeFlatbuffer, UnalignedBytesAreReadFromAnAlignedCopy) {
  auto bytes = write(strct({"a"}, {DType::fixed_size_list(i32(), 4, Y)}));
  // One filler byte goes in front so that slicing from index 1 gives the original bytes at an
  // address one past the start of the copy.
  std::vector<uint8_t> shifted(1, 0xee);
  shifted.insert(shifted.end(), bytes.begin(), bytes.end());
  ByteBuffer unaligned = ByteBuffer::copy_from(shifted).slice_unaligned(1, shifted.size());
  // Guards the premise: if the slice happened to be aligned, the test would pass without
  // exercising the unaligned path.
  ASSERT_NE(reinterpret_cast<uintptr_t>(unaligned.data()) % 8, 0u);
  auto back = DType::from_flatbuffer(unaligned, TarnelSession::empty());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->to_string(), "{a=fixed_size_list(i32)[4]?}");
}

// ---- Reading hand-made buffers -------------------------------------------------

// A root `DType` table with the tag and member offset as given; an absent
// member (0) or tag (nullopt) leaves its slot out.
std::vector<uint8_t> raw_root(FlatBufferBuilder& fbb, std::optional<uint8_t> tag, Offset<void> member) {
  // The table is built slot by slot because a tag that disagrees with its member, or is missing,
  // has to be possible here.
  auto start = fbb.StartTable();
  if (member.o != 0) fbb.AddOffset(fbd::DType::VT_TYPE, member);
  // AddElement without a default value stores the tag even when it is 0, so an explicit 0 and an
  // absent tag give different buffers.
  if (tag) fbb.AddElement<uint8_t>(fbd::DType::VT_TYPE_TYPE, *tag);
  return finish(fbb, Offset<fbd::DType>(fbb.EndTable(start)));
}

// Takes the code as a raw byte so that values outside 0 to 10, such as 11 and 12, can be written
// as well.
Offset<fbd::DType> primitive(FlatBufferBuilder& fbb, uint8_t code) {
  return fbd::CreateDType(fbb, fbd::Type::Primitive, fbd::CreatePrimitive(fbb, code).Union());
}

// Each part can be left out on its own: nullopt or an empty function becomes offset 0, and the
// field is then omitted from the table. An empty metadata vector is different, since it is written
// as a present vector of length 0.
std::vector<uint8_t> extension(std::optional<std::string> id, std::function<Offset<fbd::DType>(FlatBufferBuilder&)> storage,
                               std::optional<std::vector<uint8_t>> metadata) {
  FlatBufferBuilder fbb;
  Offset<::flatbuffers::String> id_offset = id ? fbb.CreateString(*id) : 0;
  Offset<fbd::DType> storage_offset = storage ? storage(fbb) : 0;
  Offset<::flatbuffers::Vector<uint8_t>> metadata_offset = metadata ? fbb.CreateVector(*metadata) : 0;
  // Strings, vectors and nested tables must be complete before the table that refers to them is
  // started, so this call comes after all three parts.
  auto member = fbd::CreateExtension(fbb, id_offset, storage_offset, metadata_offset);
  return finish(fbb, fbd::CreateDType(fbb, fbd::Type::Extension, member.Union()));
}

// The two counts are independent so that names and types can disagree. Passing false drops the
// vector altogether, whereas a count of 0 with true writes an empty one.
std::vector<uint8_t> struct_of(size_t name_count, size_t dtype_count, bool names = true, bool dtypes = true) {
  FlatBufferBuilder fbb;
  std::vector<Offset<::flatbuffers::String>> name_offsets;
  for (size_t i = 0; i < name_count; ++i) name_offsets.push_back(fbb.CreateString("f" + std::to_string(i)));
  auto names_vector = names ? fbb.CreateVector(name_offsets) : 0;
  std::vector<Offset<fbd::DType>> dtype_offsets;
  // Code 6 is I32, so the fields themselves are valid and only the shape of the struct is in
  // question.
  for (size_t i = 0; i < dtype_count; ++i) dtype_offsets.push_back(primitive(fbb, 6));
  auto dtypes_vector = dtypes ? fbb.CreateVector(dtype_offsets) : 0;
  return finish(fbb, fbd::CreateDType(fbb, fbd::Type::Struct_,
                                      fbd::CreateStruct_(fbb, names_vector, dtypes_vector).Union()));
}

// The callback gets the same builder that later wraps its table, because an offset only has
// meaning within the builder that made it. The tag must fit the table the callback creates.
template <class MakeMember>
std::vector<uint8_t> with_member(fbd::Type tag, MakeMember make) {
  FlatBufferBuilder fbb;
  auto member = make(fbb);
  return finish(fbb, fbd::CreateDType(fbb, tag, member.Union()));
}

// These buffers are well formed as FlatBuffers, so it is the decoder that has to reject them. An
// error below a list comes through unchanged, while one in extension storage gets a prefix naming
// the outer failure. The last row is a valid extension, which shows that the helper also builds
// readable input.
TEST(DTypeFlatbufferRead, RefusesWhatVerificationLetsThrough) {
  auto bad_primitive = [](FlatBufferBuilder& fbb) { return primitive(fbb, 12); };
  auto i64_storage = [](FlatBufferBuilder& fbb) { return primitive(fbb, 7); };
  auto utf8_storage = [](FlatBufferBuilder& fbb) {
    return fbd::CreateDType(fbb, fbd::Type::Utf8, fbd::CreateUtf8(fbb).Union());
  };
  const std::vector<uint8_t> km = {'k', 'm'};
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {"no tag and no member", [] { FlatBufferBuilder f; return raw_root(f, std::nullopt, 0); }(),
       "Other error: Unknown DType variant"},
      {"tag 0 with a member", [] { FlatBufferBuilder f; return raw_root(f, 0, fbd::CreateNull(f).Union()); }(),
       "Other error: Unknown DType variant"},
      {"tag 13 with a member", [] { FlatBufferBuilder f; return raw_root(f, 13, fbd::CreateNull(f).Union()); }(),
       "Other error: Unknown DType variant"},
      {"tag 13 whose member points nowhere", [] {
         // The offset of an unknown member is never followed, not even by verification.
         FlatBufferBuilder f;
         auto start = f.StartTable();
         // Stored as a plain number because AddOffset takes only positions already in the builder.
         // The value is close to 2 GiB, so following it would leave the buffer by far.
         f.AddElement<uint32_t>(fbd::DType::VT_TYPE, 0x7fff0000);
         f.AddElement<uint8_t>(fbd::DType::VT_TYPE_TYPE, 13);
         return finish(f, Offset<fbd::DType>(f.EndTable(start)));
       }(),
       "Other error: Unknown DType variant"},
      {"primitive code 11", with_member(fbd::Type::Primitive, [](auto& f) { return fbd::CreatePrimitive(f, 11); }),
       "Serde error: Unknown PType variant"},
      {"decimal without precision", with_member(fbd::Type::Decimal, [](auto& f) { return fbd::CreateDecimal(f); }),
       "Other error: decimal precision must be between 1 and 76 (inclusive)"},
      {"decimal precision 77", with_member(fbd::Type::Decimal, [](auto& f) { return fbd::CreateDecimal(f, 77); }),
       "Other error: decimal precision 77 exceeds MAX_PRECISION 76"},
      {"decimal scale above precision",
       with_member(fbd::Type::Decimal, [](auto& f) { return fbd::CreateDecimal(f, 3, 4); }),
       "Other error: decimal scale 4 is greater than precision 3"},
      {"list without element", with_member(fbd::Type::List, [](auto& f) { return fbd::CreateList(f); }),
       "Other error: failed to parse list element type from flatbuffer"},
      {"fixed-size list without element",
       with_member(fbd::Type::FixedSizeList, [](auto& f) { return fbd::CreateFixedSizeList(f, 0, 3); }),
       "Other error: failed to parse list element type from flatbuffer"},
      {"list of an unknown code: the inner error unchanged",
       with_member(fbd::Type::List, [](auto& f) { return fbd::CreateList(f, primitive(f, 11)); }),
       "Serde error: Unknown PType variant"},
      {"struct without names", struct_of(1, 1, false, true), "Other error: failed to parse struct names from flatbuffer"},
      {"struct without dtypes", struct_of(1, 1, true, false),
       "Other error: failed to parse struct dtypes from flatbuffer"},
      {"struct with more names than dtypes", struct_of(2, 1),
       "Other error: struct has 2 field names but 1 field dtypes in flatbuffer"},
      {"struct with more dtypes than names", struct_of(0, 3),
       "Other error: struct has 0 field names but 3 field dtypes in flatbuffer"},
      {"extension without id", extension(std::nullopt, i64_storage, km),
       "Other error: failed to parse extension id from flatbuffer"},
      {"extension without storage", extension("test.tag", nullptr, km),
       "Serde error: storage_dtype must be present on DType fbs message"},
      {"extension whose storage fails", extension("test.tag", bad_primitive, std::nullopt),
       "Other error: failed to create DType from fbs message: Serde error: Unknown PType variant"},
      {"extension without metadata", extension("test.tag", i64_storage, std::nullopt),
       "Other error: failed to parse extension metadata from flatbuffer"},
      {"unknown extension", extension("x.unknown", i64_storage, km),
       "Other error: No such DType extension ID: x.unknown"},
      {"plug-in refuses the metadata", extension("test.tag", i64_storage, std::vector<uint8_t>{}),
       "Other error: Tag metadata must not be empty"},
      {"plug-in refuses the storage", extension("test.tag", utf8_storage, km),
       "Other error: Tag storage must be primitive, got utf8"},
      {"known extension", extension("test.tag", i64_storage, km), "ok: test.tag[km](i64)"},
  };
  // This session has the plug-in for test.tag but is not set to allow unknown identifiers, so
  // x.unknown ends in an error and not in a foreign type.
  const TarnelSession session = tag_session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(read(c.bytes, session)), c.text);
  }
}

TEST(DTypeFlatbufferRead, AMissingMemberTableNamesTheKind) {
  // Verification refuses a tag without member (an inconsistent union), so
  // these tables reach the decoder only through a viewed type.
  const struct {
    uint8_t tag;
    const char* kind;
  } cases[] = {{2, "bool"},       {3, "primitive"}, {4, "decimal dtype"},   {5, "utf-8"},
               {6, "binary"},     {7, "struct"},    {8, "list"},            {9, "extension"},
               {10, "fixed-size list"}, {11, "variant"}, {12, "union"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    FlatBufferBuilder fbb;
    auto bytes = raw_root(fbb, c.tag, 0);
    // First the ordinary path: the read stops at verification, so the decoder's own message is not
    // seen here.
    EXPECT_EQ(read(bytes, TarnelSession::empty()).error().kind(), ErrorKind::FlatBuffers);
    ByteBuffer buffer = ByteBuffer::copy_from(bytes);
    // The first four bytes of a finished buffer hold the root table's position from the start,
    // which is the location a viewed type expects.
    const size_t root = ::flatbuffers::ReadScalar<uint32_t>(buffer.data());
    // Constructing the view directly skips verification and hands the table to the decoder, which
    // must notice the absent member itself.
    auto decoded = FlatbufferViewedDType(buffer, root, TarnelSession::empty()).decode();
    EXPECT_EQ(text_of(decoded), fmt::format("Other error: failed to parse {} from flatbuffer", c.kind));
  }
  FlatBufferBuilder fbb;
  // Tag 1 is the null type. It has nothing to read from a member, so the decoder accepts the table
  // without one.
  auto null_without_member = raw_root(fbb, 1, 0);
  ByteBuffer buffer = ByteBuffer::copy_from(null_without_member);
  EXPECT_EQ(text_of(FlatbufferViewedDType(buffer, ::flatbuffers::ReadScalar<uint32_t>(buffer.data()),
                                          TarnelSession::empty())
                        .decode()),
            "ok: null");
}

TEST(DTypeFlatbufferRead, ACorruptFieldIsReportedWhenTheTypeIsRead) {
  FlatBufferBuilder fbb;
  auto a = fbb.CreateString("a");
  auto b = fbb.CreateString("b");
  auto names = fbb.CreateVector(std::vector{a, b});
  auto good = primitive(fbb, 6);
  auto bad = primitive(fbb, 11);
  // The valid field, code 6, comes first, so the read has to check beyond the first entry to find
  // code 11.
  auto dtypes = fbb.CreateVector(std::vector{good, bad});
  auto bytes = finish(fbb, fbd::CreateDType(fbb, fbd::Type::Struct_, fbd::CreateStruct_(fbb, names, dtypes, true).Union()));

  // Field types stay undecoded after the read, but each is checked once by it:
  // a corrupt one is an error now, not a stop when the type is printed later.
  EXPECT_EQ(text_of(read(bytes, TarnelSession::empty())), "Serde error: Unknown PType variant");
}

TEST(DTypeFlatbufferRead, UnknownExtensionIsKeptAsForeignAndWrittenBackUnchanged) {
  auto i64_storage = [](FlatBufferBuilder& fbb) { return primitive(fbb, 7); };
  // The metadata includes a 0 and a 255, which shows that it is carried as raw bytes and not as
  // text.
  const std::vector<uint8_t> original = extension("x.geo", i64_storage, std::vector<uint8_t>{1, 0, 255});
  TarnelSession session = TarnelSession::empty();
  session.set_allow_unknown();

  auto read_back = read(original, session);
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  EXPECT_EQ(read_back->to_string(), "x.geo[3B](i64)");
  const auto* foreign = ForeignExtDType::downcast(*read_back->as_extension());
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(foreign->id().as_str(), "x.geo");
  EXPECT_EQ(foreign->metadata().bytes, (std::vector<uint8_t>{1, 0, 255}));
  // Byte equality holds only while the writer creates identifier, storage and metadata in the same
  // order as the extension helper above, so changing the order in either place breaks this check.
  EXPECT_EQ(write(*read_back), original);

  // An empty metadata vector is kept as such.
  const std::vector<uint8_t> empty = extension("x.geo", i64_storage, std::vector<uint8_t>{});
  // The difference between empty and absent matters because reading an extension without a
  // metadata vector is an error; dropping the empty vector would make the written type unreadable.
  EXPECT_EQ(write(tarnel_expect(read(empty, session), "reads")), empty);
}

TEST(DTypeFlatbufferRead, VerificationFailuresAreFlatBuffersErrors) {
  // The root offset is 0x40, or 64, in a buffer of only 8 bytes.
  const std::vector<uint8_t> past_end = {0x40, 0, 0, 0, 0, 0, 0, 0};
  // Offset 5 lies inside the buffer but is not a multiple of 4, as the start of a table must be.
  const std::vector<uint8_t> misaligned = {0x05, 0, 0, 0, 0, 0, 0, 0};
  // Writing this depth succeeds; the nesting is refused only when the bytes are read back.
  auto too_deep = write(nested_lists(32));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"three bytes", {0x04, 0x00, 0x00}},
      {"root past the end", past_end},
      {"misaligned root", misaligned},
      {"32 nested lists", too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = read(c.bytes, TarnelSession::empty());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::FlatBuffers);
    // The message prefix is checked as well as the kind, because what follows the prefix varies
    // from case to case.
    EXPECT_TRUE(result.error().to_string().starts_with("Flat buffers error: ")) << result.error();
  }
}

}  // namespace
}  // namespace tarnel
