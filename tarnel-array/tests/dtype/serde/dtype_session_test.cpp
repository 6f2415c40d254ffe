/*
 * Covers how a session holds extension plug-ins and how an extension identifier is resolved
 * through them. A registered plug-in comes first, and its refusal is final. An identifier without
 * a plug-in becomes a foreign record if the session allows unknown ones, and otherwise gives a
 * successful result holding an empty optional. Foreign types are then compared, hashed and printed
 * by identifier, metadata bytes and storage type.
 */
#include "tarnel/array/dtype/serde/dtype_session.hpp"

#include <gtest/gtest.h>

#include "tarnel/array/dtype/serde/foreign_ext.hpp"
#include "tarnel/testing/tag_extension.hpp"

namespace tarnel {
namespace {

using serde_test::TagExt;
using serde_test::TagPlugin;

DType i64() { return DType::primitive(PType::I64, Nullability::NonNullable); }

TEST(DTypeSession, AssembledSessionsHoldIt) {
  SessionAssembly assembly;
  provide_dtype_session(assembly);
  const TarnelSession session = assembly.build(kArrayLibrarySessionOrder);
  EXPECT_TRUE(session.get_opt<DTypeSession>().has_value());
}

TEST(DTypeSession, RegistrationsReachEverySnapshot) {
  const TarnelSession session = TarnelSession::empty();
  // Taken before the registration below, so finding the plug-in through this handle afterwards
  // shows that both handles share one registry.
  auto earlier = session.get_or_insert_default<DTypeSession>();
  EXPECT_FALSE(earlier->registry.find(TagExt::id()).has_value());
  session.get_or_insert_default<DTypeSession>()->register_plugin(ext_dtype_plugin<TagPlugin>());
  ASSERT_TRUE(earlier->registry.find(TagExt::id()).has_value());
  // The built-in kinds sit beside it, in hash order.
  const std::string text = to_debug_string(*earlier);
  EXPECT_TRUE(text.starts_with("DTypeSession { registry: Registry({")) << text;
  EXPECT_NE(text.find("Id(\"test.tag\"): Tag"), std::string::npos) << text;
}

TEST(DTypeSession, ResolvesByPluginThenForeignThenNone) {
  const std::vector<uint8_t> km = {'k', 'm'};
  const TarnelSession session = serde_test::tag_session();

  auto known = resolve_ext_dtype(TagExt::id(), km, i64(), session);
  ASSERT_TRUE(known.ok() && known->has_value());
  // Three dereferences unwrap the result, the optional and the reference in turn; the line above
  // has to check the first two.
  EXPECT_NE(ExtDTypeOf<TagExt>::downcast(***known), nullptr);

  // Empty metadata reaches the plug-in, whose refusal comes back as an error and not as an empty
  // optional.
  auto refused = resolve_ext_dtype(TagExt::id(), {}, i64(), session);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: Tag metadata must not be empty");

  auto unknown = resolve_ext_dtype(Id("x.other"), km, i64(), session);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());

  // The setting is changed through a const session and takes effect on later lookups, so the same
  // identifier that gave nothing above now gives a foreign type.
  session.set_allow_unknown();
  auto foreign = resolve_ext_dtype(Id("x.other"), km, i64(), session);
  ASSERT_TRUE(foreign.ok() && foreign->has_value());
  const auto* record = ForeignExtDType::downcast(***foreign);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->metadata().bytes, km);
  // A registered identifier still goes to its plug-in.
  EXPECT_FALSE(resolve_ext_dtype(TagExt::id(), {}, i64(), session).ok());
}

TEST(ForeignExtDType, ComparesHashesAndPrintsByItsBytes) {
  const DType a = DType::extension(new_foreign_ext_dtype(Id("x.geo"), {1, 2}, i64()));
  const DType same = DType::extension(new_foreign_ext_dtype(Id("x.geo"), {1, 2}, i64()));
  // Each of these two differs from the first type in one part only, so the inequality checks below
  // test bytes and identifier separately.
  const DType other_bytes = DType::extension(new_foreign_ext_dtype(Id("x.geo"), {1, 3}, i64()));
  const DType other_id = DType::extension(new_foreign_ext_dtype(Id("x.map"), {1, 2}, i64()));
  EXPECT_EQ(a, same);
  EXPECT_EQ(a.hash(), same.hash());
  EXPECT_NE(a, other_bytes);
  EXPECT_NE(a, other_id);
  // The metadata shows as its length, 2B for two bytes, since its meaning is unknown; the debug
  // form lists the bytes.
  EXPECT_EQ(a.to_string(), "x.geo[2B](i64)");
  EXPECT_EQ(to_debug_string(ForeignExtDType::downcast(*a.as_extension())->metadata()), "ForeignExtMetadata([1, 2])");

  // Nullability belongs to the storage type, so the question mark appears inside the parentheses
  // while identifier and metadata carry over unchanged.
  const DType nullable = a.as_nullable();
  EXPECT_EQ(nullable.to_string(), "x.geo[2B](i64?)");
  EXPECT_EQ(nullable.as_extension()->id(), Id("x.geo"));
  EXPECT_EQ(tarnel_expect(nullable.as_extension()->serialize_metadata(), "copies"), (std::vector<uint8_t>{1, 2}));
}

}  // namespace
}  // namespace tarnel
