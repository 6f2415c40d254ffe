// Scalar hashing: nullability does not count, presence does, and the
// sequence of writes a value feeds the hasher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar/scalar_hash.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {
namespace {

// Checks scalar hashing on two levels. hash_of runs a scalar through the real Hasher and compares
// finished numbers, while writes_of runs the same kind of value through RecordingHasher, which
// keeps each write as text. A finished hash shows only whether two values agree; the recorded list
// also shows the order and the kind of each write, so a change of format shows up even where the
// hashes would still differ as expected.
uint64_t hash_of(const Scalar& s) {
  Hasher h;
  s.hash(h);
  return h.finish();
}

// Each write as "kind:value", so tests compare the sequences themselves.
struct RecordingHasher {
  std::vector<std::string> writes;

  void write_u8(uint8_t v) { writes.push_back("u8:" + std::to_string(v)); }
  void write_u64(uint64_t v) { writes.push_back("u64:" + std::to_string(v)); }
  void write_i64(int64_t v) { writes.push_back("i64:" + std::to_string(v)); }
  void write_isize(int64_t v) { writes.push_back("isize:" + std::to_string(v)); }
  // Keeps the low 64 bits, enough for the small numbers used here. The low half of a decimal -1 is
  // all ones, so it is recorded as 18446744073709551615.
  void write_u128(unsigned __int128 v) { writes.push_back("u128:" + std::to_string(static_cast<uint64_t>(v))); }
  void write_i128(__int128 v) { writes.push_back("i128:" + std::to_string(static_cast<int64_t>(v))); }
  void write_length_prefix(uint64_t n) { writes.push_back("len:" + std::to_string(n)); }
  void write_bytes(std::span<const uint8_t> bytes) {
    std::string hex = "bytes:";
    for (const uint8_t b : bytes) hex += fmt::format("{:02x}", b);
    writes.push_back(hex);
  }
};

// The recorder's overload for types, and the source of the "dtype:" entries that write_scalar
// produces.
void feed_dtype(RecordingHasher& h, const DType& dtype) { h.writes.push_back("dtype:" + dtype.to_string()); }

// Takes a bare value, so the list starts at the kind index, with neither the type nor the presence
// marker that the scalar overload records.
std::vector<std::string> writes_of(const ScalarValue& value) {
  RecordingHasher h;
  write_scalar_value(value, h);
  return h.writes;
}

std::vector<std::string> writes_of(const Scalar& scalar) {
  RecordingHasher h;
  write_scalar(scalar, h);
  return h.writes;
}

ScalarValue text(std::string_view s) { return ScalarValue::utf8(BufferString::try_from_slice(s).value()); }

TEST(ScalarHash, NullabilityDoesNotCountPresenceDoes) {
  const DType nullable_i32 = DType::primitive(PType::I32, Nullability::Nullable);
  EXPECT_EQ(hash_of(Scalar::primitive<int32_t>(7, Nullability::NonNullable)),
            hash_of(Scalar::primitive<int32_t>(7, Nullability::Nullable)));
  // A null must not collide with a zero of the same type: the presence marker is 0 for the null
  // and 1 for the zero.
  EXPECT_NE(hash_of(Scalar::null(nullable_i32)), hash_of(Scalar::primitive<int32_t>(0, Nullability::Nullable)));
  EXPECT_NE(hash_of(Scalar::primitive<int32_t>(7, Nullability::Nullable)),
            hash_of(Scalar::primitive<int32_t>(8, Nullability::Nullable)));
  // The type is written as i32, not i32?, which is how nullability drops out of the hash. After
  // the marker 0 a null writes nothing more.
  EXPECT_EQ(writes_of(Scalar::null(nullable_i32)), (std::vector<std::string>{"dtype:i32", "isize:0"}));
}

TEST(ScalarHash, ValuesWriteTheirKindThenTheirNumberOrBytes) {
  struct Case {
    const char* name;
    ScalarValue value;
    std::vector<std::string> writes;
  };
  // Integers widen to 64 bits by signedness, so u8 and u64 sevens write alike, and decimals of any
  // listed width write a low and a high half. Floats go in as length-prefixed little-endian bytes:
  // 1.0f is 0x3f800000 and gives 0000803f. Tuple elements each carry a presence marker, so {false,
  // null} writes 1, 0, u8:0 and then 0.
  const std::vector<Case> cases = {
      {"bool", ScalarValue::boolean(true), {"isize:0", "u8:1"}},
      {"u8", ScalarValue::primitive(PValue(uint8_t{7})), {"isize:1", "u64:7"}},
      {"u64", ScalarValue::primitive(PValue(uint64_t{7})), {"isize:1", "u64:7"}},
      {"i32", ScalarValue::primitive(PValue(int32_t{-7})), {"isize:1", "i64:-7"}},
      {"u32", ScalarValue::primitive(PValue(uint32_t{7})), {"isize:1", "u64:7"}},
      {"f16", ScalarValue::primitive(PValue(f16::from_bits(0x3c00))), {"isize:1", "len:2", "bytes:003c"}},
      {"f32", ScalarValue::primitive(PValue(1.0f)), {"isize:1", "len:4", "bytes:0000803f"}},
      {"f64 -0", ScalarValue::primitive(PValue(-0.0)), {"isize:1", "len:8", "bytes:0000000000000080"}},
      {"f64 0", ScalarValue::primitive(PValue(0.0)), {"isize:1", "len:8", "bytes:0000000000000000"}},
      {"decimal i32", ScalarValue::decimal(DecimalValue(int32_t{125})), {"isize:2", "u128:125", "i128:0"}},
      {"decimal i128", ScalarValue::decimal(DecimalValue(static_cast<__int128>(125))),
       {"isize:2", "u128:125", "i128:0"}},
      {"negative decimal", ScalarValue::decimal(DecimalValue(int64_t{-1})), {"isize:2", "u128:18446744073709551615", "i128:-1"}},
      {"utf8", text("ab"), {"isize:3", "len:2", "bytes:6162"}},
      {"empty utf8", text(""), {"isize:3", "len:0", "bytes:"}},
      {"empty binary", ScalarValue::binary(ByteBuffer()), {"isize:4", "len:0", "bytes:"}},
      {"tuple", ScalarValue::tuple({ScalarValue::boolean(false), std::nullopt}),
       {"isize:5", "len:2", "isize:1", "isize:0", "u8:0", "isize:0"}},
      {"variant", ScalarValue::variant(Scalar::primitive<int8_t>(3, Nullability::Nullable)),
       {"isize:6", "dtype:i8", "isize:1", "isize:1", "i64:3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(writes_of(c.value), c.writes) << c.name;
}

TEST(ScalarHash, TypesAreWrittenFirstSoWidthsDifferAsScalars) {
  // Both values end in the same "u64:7"; the leading type alone keeps the two scalars apart.
  const std::vector<std::string> u8 = writes_of(Scalar::primitive<uint8_t>(7, Nullability::NonNullable));
  const std::vector<std::string> u64 = writes_of(Scalar::primitive<uint64_t>(7, Nullability::NonNullable));
  EXPECT_EQ(u8, (std::vector<std::string>{"dtype:u8", "isize:1", "isize:1", "u64:7"}));
  EXPECT_NE(u8, u64);
  // Floats hash by their bytes, so the two zeros differ although == calls them equal.
  EXPECT_NE(hash_of(Scalar::primitive<double>(0.0, Nullability::NonNullable)),
            hash_of(Scalar::primitive<double>(-0.0, Nullability::NonNullable)));
}

}  // namespace
}  // namespace tarnel
