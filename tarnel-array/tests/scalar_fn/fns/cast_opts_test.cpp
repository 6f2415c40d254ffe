// The serialized options of the cast function.
#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/cast_opts.hpp"

namespace tarnel {
namespace {

const TarnelSession kSession = TarnelSession::empty();

TEST(CastOpts, RoundTripsTheTarget) {
  const DType target = DType::list(DType::primitive(PType::F64, Nullability::Nullable), Nullability::NonNullable);
  auto bytes = CastOpts::encode(target);
  ASSERT_TRUE(bytes.ok());
  auto decoded = CastOpts::decode(*bytes, kSession);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, target);
}

TEST(CastOpts, SkipsUnknownFieldsAndNeedsATarget) {
  EXPECT_EQ(CastOpts::decode({}, kSession).error().to_string(), "Other error: Missing target dtype in Cast expression");

  std::vector<uint8_t> bytes{0x10, 0x05};  // field 2, varint 5
  const std::vector<uint8_t> target = *CastOpts::encode(DType::utf8(Nullability::Nullable));
  bytes.insert(bytes.end(), target.begin(), target.end());
  auto decoded = CastOpts::decode(bytes, kSession);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, DType::utf8(Nullability::Nullable));
}

TEST(CastOpts, ErrorsInsideTheTargetNameTheField) {
  const std::vector<uint8_t> bytes{0x0a, 0x01, 0xff};  // field 1 holding a truncated key
  auto decoded = CastOpts::decode(bytes, kSession);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().kind(), ErrorKind::Protobuf);
  EXPECT_NE(decoded.error().to_string().find("CastOpts.target: "), std::string::npos) << decoded.error();
}

}  // namespace
}  // namespace tarnel
