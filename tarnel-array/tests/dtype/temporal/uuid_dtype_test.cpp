// The UUID extension type: storage rules, metadata and value checks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/dtype/temporal/uuid.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

// The size and both nullabilities stay open so that the tests can build storage types the UUID
// type must refuse.
DType fsl(DType element, uint32_t size, Nullability n = N) { return DType::fixed_size_list(std::move(element), size, n); }
DType u8(Nullability n = N) { return DType::primitive(PType::U8, n); }

// A stored UUID is a tuple with one u8 scalar per byte, not a byte string. Its entries can be
// empty, which lets a test put a null in place of a single byte.
ScalarValue uuid_value(const std::array<uint8_t, 16>& bytes) {
  ScalarValue::Tuple t;
  for (uint8_t b : bytes) t.emplace_back(ScalarValue::primitive(PValue(b)));
  return ScalarValue::tuple(std::move(t));
}
// The high four bits of byte 6 hold the UUID version, so 0x4A makes a version 4 value whose low
// bits are A. The other bytes are fixed and not all zero, which keeps the result apart from the
// nil UUID.
std::array<uint8_t, 16> with_byte6(uint8_t b6) {
  std::array<uint8_t, 16> b{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0, 0xef, 0x80, 1, 2, 3, 4, 5, 6, 7};
  b[6] = b6;
  return b;
}
// Reduces a result of whatever type to one string, so that the two calls in the storage test,
// which return different types, can be held against the same expected text.
template <class T>
std::string outcome(const TarnelResult<T>& r) {
  return r.ok() ? "ok" : r.error().to_string();
}

// The list may be nullable, since a whole UUID can be missing, but its elements may not, since a
// UUID with a missing byte has no meaning.
TEST(UuidDType, StorageRules) {
  const std::pair<DType, std::string> cases[] = {
      {fsl(u8(), 16, Y), "ok"},
      {fsl(u8(), 16, N), "ok"},
      {DType::primitive(PType::U8, N), "Other error: UUID storage dtype must be a FixedSizeList, got u8"},
      {fsl(u8(), 8), "Other error: UUID storage FixedSizeList must have size 16, got 8"},
      {fsl(DType::utf8(N), 16), "Other error: UUID element dtype must be Primitive(U8), got utf8"},
      {fsl(DType::primitive(PType::I8, N), 16), "Other error: UUID element dtype must be U8, got i8"},
      {fsl(u8(Y), 16), "Other error: UUID element dtype must be non-nullable"},
  };
  for (const auto& [storage, expected] : cases) {
    SCOPED_TRACE(storage.to_string());
    EXPECT_EQ(outcome(Uuid::validate_dtype(storage)), expected);
    // Reading a type back must apply the same rule with the same message. Empty metadata is valid,
    // so only the storage can make this call fail.
    EXPECT_EQ(outcome(ext_dtype_plugin<Uuid>().deserialize({}, storage)), expected);
  }
}

// No bytes means no version, and one byte names the version. Both 15 and 255 are read as v15, but
// only 15 is written, so a type read from 255 does not give back the same byte. The error rows
// leave the written bytes empty, and they are not compared.
TEST(UuidDType, Metadata) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string display;  // of the rebuilt type, or the error
    std::vector<uint8_t> written;
  };
  const Case cases[] = {
      {{}, "tarnel.uuid(fixed_size_list(u8)[16])", {}},
      {{4}, "tarnel.uuid[v4](fixed_size_list(u8)[16])", {4}},
      {{15}, "tarnel.uuid[v15](fixed_size_list(u8)[16])", {15}},
      {{255}, "tarnel.uuid[v15](fixed_size_list(u8)[16])", {15}},
      {{9}, "Other error: unknown UUID version discriminant: 9", {}},
      {{1, 2}, "Other error: UUID metadata must be 0 or 1 bytes, got 2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    TarnelResult<ExtDTypeRef> r = ext_dtype_plugin<Uuid>().deserialize(c.bytes, Uuid::storage_dtype(N));
    EXPECT_EQ(r.ok() ? DType::extension(*r).to_string() : r.error().to_string(), c.display);
    if (r.ok()) {
      EXPECT_EQ(*(*r)->serialize_metadata(), c.written);
    }
  }
  EXPECT_EQ(to_debug_string(UuidMetadata{UuidVersion::Random}), "UuidMetadata { version: Some(Random) }");
  EXPECT_EQ(to_debug_string(UuidMetadata{}), "UuidMetadata { version: None }");
  // The version is part of the type's identity, so a v4 column and one without a version differ
  // even though their storage is the same.
  EXPECT_NE(Uuid::dtype(N, UuidVersion::Random), Uuid::dtype(N));
  EXPECT_EQ(Uuid::dtype(N).with_nullability(Y), Uuid::dtype(Y));
}

// A type with a version checks each value against it, while one without a version checks only the
// shape: 16 entries, none null, all u8. That is why the unknown nibble C passes in one case and
// fails in another.
TEST(UuidDType, ValuesAgainstVersion) {
  struct Case {
    std::optional<UuidVersion> version;
    ScalarValue value;
    std::string expected;
  };
  std::array<uint8_t, 16> zeros{};
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  ScalarValue::Tuple short_tuple(15, ScalarValue::primitive(PValue(uint8_t{0})));
  ScalarValue::Tuple with_null = uuid_value(zeros).as_tuple();
  with_null[3].reset();
  // The number 1 would fit a u8, but the check is on the type of the entry, not on its value.
  ScalarValue::Tuple with_i8 = uuid_value(zeros).as_tuple();
  with_i8[2] = ScalarValue::primitive(PValue(int8_t{1}));
  const auto v4 = UuidVersion::Random;
  // The version is read from the high bits of byte 6: 0x7A gives 7 and 0x1F gives 1. Nibble 0
  // counts as v0 only when the whole UUID is zero, so 0x0A among other non-zero bytes is
  // unrecognized, while sixteen zero bytes are a valid v0 that merely differs from v4.
  const Case cases[] = {
      {v4, uuid_value(with_byte6(0x4A)), "ok"},
      {v4, uuid_value(with_byte6(0x7A)), "Other error: UUID version mismatch: expected v4, got v7"},
      {v4, uuid_value(with_byte6(0x1F)), "Other error: UUID version mismatch: expected v4, got v1"},
      {v4, uuid_value(zeros), "Other error: UUID version mismatch: expected v4, got v0"},
      {v4, uuid_value(with_byte6(0x0A)), "Other error: UUID has unrecognized version nibble"},
      {v4, uuid_value(with_byte6(0xC0)), "Other error: UUID has unrecognized version nibble"},
      {UuidVersion::Max, uuid_value(ones), "ok"},
      {UuidVersion::Nil, uuid_value(zeros), "ok"},
      {std::nullopt, uuid_value(with_byte6(0xC0)), "ok"},
      {std::nullopt, uuid_value(with_byte6(0x1F)), "ok"},
      {std::nullopt, ScalarValue::tuple(short_tuple), "Other error: UUID scalar must have exactly 16 bytes, got 15"},
      {std::nullopt, ScalarValue::tuple(with_null), "Other error: UUID byte at index 3 must not be null"},
      {std::nullopt, ScalarValue::tuple(with_i8), "Other error: UUID byte at index 2 must be U8"},
      {std::nullopt, ScalarValue::primitive(PValue(uint8_t{1})), "Other error: ScalarValue is not a Tuple"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const DType t = Uuid::dtype(N, c.version);
    const TarnelResult<void> r = t.as_extension()->validate_value(c.value);
    EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expected);
  }
}

// The bytes print as lower-case hex in groups of 8, 4, 4, 4 and 12 digits, with single-digit bytes
// padded, so byte 1 shows as 01.
TEST(UuidDType, Display) {
  std::string out;
  Uuid::dtype(N).as_extension()->fmt_value(uuid_value(with_byte6(0x4A)), out);
  EXPECT_EQ(out, "12345678-9abc-4aef-8001-020304050607");
  // The string still holds the first result, which would spoil the prefix check below.
  out.clear();
  // The value is version 4 and the type asks for another, so the display reports the failed
  // unpacking instead of printing a UUID that the type does not allow.
  Uuid::dtype(N, UuidVersion::Mac).as_extension()->fmt_value(uuid_value(with_byte6(0x4A)), out);
  EXPECT_TRUE(out.starts_with("<error unpacking native storage value ")) << out;
  EXPECT_TRUE(out.ends_with(" for extension type tarnel.uuid>")) << out;
}

}  // namespace
}  // namespace tarnel
