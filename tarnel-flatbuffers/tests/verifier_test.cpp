// The schema-driven verifier on its own: error texts, required fields,
// struct vectors, options and limits, with a small schema of its own that
// uses the field kinds our .fbs files do not.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb_test_support.hpp"
#include "tarnel/flatbuffers/dtype.hpp"
#include "tarnel/flatbuffers/verifier.hpp"

namespace tarnel::fb {
namespace {

using testing::AlignedBytes;
using testing::ByteImage;
using testing::finish;
using testing::verify_text;
using ::flatbuffers::FlatBufferBuilder;

// table Spec { id: string (required); }
// struct Seg { offset: u64; length: u32; exponent: u8; } (16 bytes, align 8)
// table Node { specs: [Spec]; segs: [Seg]; names: [string]; child: Node; }
extern const TableSchema node_table;
constexpr FieldSchema spec_fields[] = {string_field("id", 0, Presence::Required)};
constexpr TableSchema spec_table{"Spec", spec_fields};
constexpr ValueType kSeg{"Seg", 16, 8};
constexpr FieldSchema node_fields[] = {
    table_vector_field("specs", 0, spec_table),
    vector_field("segs", 1, kSeg),
    string_vector_field("names", 2),
    table_field("child", 3, node_table),
};
constinit const TableSchema node_table{"Node", node_fields};

TEST(VerifyError, DisplayTexts) {
  struct Case {
    VerifyError error;
    std::string expected;
  };
  using K = VerifyErrorKind;
  std::vector<Case> cases;
  cases.push_back({{.kind = K::MissingRequiredField, .type_name = "id"}, "Missing required field `id`."});
  cases.push_back({{.kind = K::InconsistentUnion, .type_name = "type_type", .value_name = "type_"},
                   "Exactly one of union discriminant (`type_type`) and value (`type_`) are present."});
  cases.push_back({{.kind = K::Utf8Error, .position = 8, .end = 12, .utf8 = {.valid_up_to = 2, .error_len = 3}},
                   "Utf8 error for string in [8, 12): invalid utf-8 sequence of 3 bytes from index 2"});
  cases.push_back({{.kind = K::MissingNullTerminator, .position = 8, .end = 12},
                   "String in range [8, 12) is missing its null terminator."});
  cases.push_back({{.kind = K::Unaligned, .position = 6, .type_name = "u32"}, "Type `u32` at position 6 is unaligned."});
  cases.push_back({{.kind = K::RangeOutOfBounds, .position = 0, .end = 4}, "Range [0, 4) is out of bounds."});
  cases.push_back({{.kind = K::SignedOffsetOutOfBounds, .position = 4, .soffset = -2147483647 - 1},
                   "Signed offset at position 4 has value -2147483648 which points out of bounds."});
  cases.push_back({{.kind = K::TooManyTables}, "Too many tables."});
  cases.push_back({{.kind = K::ApparentSizeTooLarge}, "Apparent size too large."});
  cases.push_back({{.kind = K::DepthLimitReached,
                    .trace = {{.kind = TraceStep::Kind::VectorElement, .index = 3, .position = 40},
                              {.kind = TraceStep::Kind::TableField, .name = "children", .position = 20},
                              {.kind = TraceStep::Kind::UnionVariant, .name = "Type::List", .position = 12}}},
                   "Nested table depth limit reached.\n"
                   "\twhile verifying vector element 3 at position 40\n"
                   "\twhile verifying table field `children` at position 20\n"
                   "\twhile verifying union variant `Type::List` at position 12"});
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.expected);
    EXPECT_EQ(c.error.to_tarnel_error().to_string(), "Flat buffers error: " + c.expected);
    EXPECT_EQ(c.error.to_tarnel_error().kind(), ErrorKind::FlatBuffers);
  }
}

// Node at 12 (vtable at 4: specs +4); specs vector at 20 with one element at
// 24 pointing to a Spec at 36 whose vtable at 28 has one slot.
ByteImage node_with_spec(uint16_t id_entry) {
  ByteImage image(48);
  image.u32(0, 12).u16(4, 6).u16(6, 8).u16(8, 4);
  image.i32(12, 8).u32(16, 4);
  image.u32(20, 1).u32(24, 12);
  image.u16(28, 6).u16(30, 8).u16(32, id_entry);
  image.i32(36, 8);
  image.u32(40, 4).u32(44, 0);  // id: an empty string at 44, ending the buffer
  return image;
}

TEST(Verifier, RequiredFields) {
  EXPECT_EQ(verify_text(node_with_spec(0).bytes(), node_table),
            "Missing required field `id`.\n"
            "\twhile verifying vector element 0 at position 24\n"
            "\twhile verifying table field `specs` at position 16");
  // Present: id at 40 points to the string at 44 of length 0, which lacks
  // room for its NUL.
  EXPECT_EQ(verify_text(node_with_spec(4).bytes(), node_table),
            "String in range [48, 48) is missing its null terminator.\n"
            "\twhile verifying table field `id` at position 40\n"
            "\twhile verifying vector element 0 at position 24\n"
            "\twhile verifying table field `specs` at position 16");
  VerifierOptions lenient;
  lenient.ignore_missing_null_terminator = true;
  EXPECT_EQ(verify_text(node_with_spec(4).bytes(), node_table, lenient), "ok");
}

// Node at 12 (vtable at 4: segs +4, the field at 16).
ByteImage node_with_segs(uint32_t segs_offset, uint32_t count) {
  ByteImage image(48);
  image.u32(0, 12).u16(4, 8).u16(6, 8).u16(8, 0).u16(10, 4);
  image.i32(12, 8).u32(16, segs_offset).u32(16 + segs_offset, count);
  return image;
}

TEST(Verifier, StructVectorsKeepTheirAlignment) {
  // Length at 20, elements from 24; length at 24, elements from 28.
  EXPECT_EQ(verify_text(node_with_segs(4, 1).bytes(), node_table), "ok");
  EXPECT_EQ(verify_text(node_with_segs(8, 1).bytes(), node_table),
            "Type `Seg` at position 28 is unaligned.\n"
            "\twhile verifying table field `segs` at position 16");
  EXPECT_EQ(verify_text(node_with_segs(4, 2).bytes(), node_table),
            "Range [24, 56) is out of bounds.\n"
            "\twhile verifying table field `segs` at position 16");
}

TEST(Verifier, StringVectorsAndVectorLengths) {
  FlatBufferBuilder b;
  auto names = b.CreateVectorOfStrings(std::vector<std::string>{"x", "yz"});
  auto start = b.StartTable();
  b.AddOffset(8, names);
  std::vector<uint8_t> bytes = finish(b, ::flatbuffers::Offset<void>(b.EndTable(start)));
  EXPECT_EQ(verify_text(bytes, node_table), "ok");
  // A length that runs past the end.
  AlignedBytes view(bytes);
  auto root = ::flatbuffers::GetRoot<::flatbuffers::Table>(view.span().data());
  auto vector = root->GetPointer<const ::flatbuffers::Vector<::flatbuffers::Offset<::flatbuffers::String>>*>(8);
  size_t at = table_position(view.span(), vector);
  bytes[at] = 0xff;
  EXPECT_TRUE(verify_text(bytes, node_table).starts_with(fmt::format("Range [{}, {}) is out of bounds.", at + 4,
                                                                     at + 4 + 4 * 0xff)));
}

// A chain of `depth` nodes, each the child of the one before.
std::vector<uint8_t> chain(size_t depth) {
  FlatBufferBuilder b;
  ::flatbuffers::Offset<void> inner(b.EndTable(b.StartTable()));
  for (size_t i = 1; i < depth; ++i) {
    auto start = b.StartTable();
    b.AddOffset(10, inner);
    inner = ::flatbuffers::Offset<void>(b.EndTable(start));
  }
  return finish(b, inner);
}

TEST(Verifier, DepthAndTableLimits) {
  VerifierOptions three;
  three.max_depth = 3;
  EXPECT_EQ(verify_text(chain(3), node_table, three), "ok");
  EXPECT_TRUE(verify_text(chain(4), node_table, three).starts_with("Nested table depth limit reached.\n"));

  VerifierOptions none;
  none.max_tables = 0;
  EXPECT_EQ(verify_text(chain(1), node_table, none), "Too many tables.");
}

// The walk keeps its own stack: a limit far above the default only costs memory.
TEST(Verifier, DeepChainsNeedNoThreadStack) {
  VerifierOptions unlimited;
  unlimited.max_depth = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(verify_text(chain(200'000), node_table, unlimited), "ok");
  auto error = find_verify_error(AlignedBytes(chain(200'000)).span(), node_table);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, VerifyErrorKind::DepthLimitReached);
  EXPECT_EQ(error->trace.size(), 64u);
}

// Every item checked counts: 4 for the root offset; DType: 4 + 2 + 8 for its
// header and vtable, 2 + 2 for the two union slots, 1 for the tag, 4 for the
// member offset; Primitive: 4 + 2 + 8, then 2 + 1 for each of its two fields.
TEST(Verifier, ApparentSizeAndTableCountAreExact) {
  FlatBufferBuilder b;
  auto member = dtype::CreatePrimitive(b, 6, true);
  std::vector<uint8_t> bytes = finish(b, dtype::CreateDType(b, dtype::Type::Primitive, member.Union()));
  VerifierOptions options;
  options.max_apparent_size = 47;
  EXPECT_EQ(verify_text(bytes, dtype_table, options), "ok");
  options.max_apparent_size = 46;
  EXPECT_EQ(verify_text(bytes, dtype_table, options),
            "Apparent size too large.\n"
            "\twhile verifying table field `nullable` at position 39\n"
            "\twhile verifying union variant `Type::Primitive` at position 20\n"
            "\twhile verifying table field `type_` at position 20");

  VerifierOptions tables;
  tables.max_tables = 2;
  EXPECT_EQ(verify_text(bytes, dtype_table, tables), "ok");
  tables.max_tables = 1;
  EXPECT_EQ(verify_text(bytes, dtype_table, tables),
            "Too many tables.\n"
            "\twhile verifying union variant `Type::Primitive` at position 20\n"
            "\twhile verifying table field `type_` at position 20");
}

}  // namespace
}  // namespace tarnel::fb
