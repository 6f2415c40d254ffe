/*
 * Checks which schemes a CompressorBuilder holds as its list is extended or cut, and what the
 * compressor built from it returns for a constant. The list expectations cover order as well as
 * size, because they name the first and last entries and compare whole sequences.
 */
#include <gtest/gtest.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/compressor/compressor.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel::compressor {
namespace {

std::vector<std::string> ids(const CompressorBuilder& b) { return {b.scheme_ids().begin(), b.scheme_ids().end()}; }

TEST(CompressorBuilder, DefaultAndCompactSchemeLists) {
  auto base = CompressorBuilder::default_schemes();
  ASSERT_EQ(base.scheme_ids().size(), 19u);
  EXPECT_EQ(base.scheme_ids().front(), "tarnel.int.for");
  EXPECT_EQ(base.scheme_ids().back(), "tarnel.ext.temporal");

  auto compact = CompressorBuilder::default_schemes();
  compact.with_compact_schemes();
  ASSERT_EQ(compact.scheme_ids().size(), 23u);
  // The compact schemes are appended: the 19 defaults keep positions 0 to 18 and the four new ones
  // follow at 19 to 22.
  EXPECT_EQ(std::vector<std::string>(compact.scheme_ids().begin() + 19, compact.scheme_ids().end()),
            (std::vector<std::string>{"tarnel.string.zstd", "tarnel.binary.zstd", "tarnel.int.pco", "tarnel.float.pco"}));
}

TEST(CompressorBuilder, CodesCompressorLeavesOutOnlyIntegerDictionaries) {
  auto base = CompressorBuilder::default_schemes();
  auto codes = base.without_scheme(kIntDictSchemeId);
  EXPECT_EQ(codes.scheme_ids().size(), 18u);
  auto expected = ids(base);
  // Position 4 is where the integer dictionary sits in the default list. Comparing against the
  // list with that entry erased shows that the others keep their order.
  expected.erase(expected.begin() + 4);
  EXPECT_EQ(ids(codes), expected);

  auto compact = CompressorBuilder::default_schemes();
  compact.with_compact_schemes();
  EXPECT_EQ(compact.without_scheme(kIntDictSchemeId).scheme_ids().size(), 22u);
}

// A repeated scheme ends the process through an assertion, not through an error result a caller
// could handle.
TEST(CompressorBuilderDeathTest, DuplicateSchemeStops) {
  EXPECT_STOPS(CompressorBuilder::default_schemes().with_scheme("tarnel.int.dict"),
               "Assertion failed error: scheme tarnel.int.dict is already present in the builder");
}

TEST(CanonicalizingCompressor, ExecutesToCanonicalForm) {
  ArrayRef constant = ConstantArray::new_u64(7, 100);
  ASSERT_FALSE(constant.is_canonical());
  ExecutionCtx ctx(array_library_session());
  auto compressed = CompressorBuilder::default_schemes().build()->compress(constant, ctx);
  ASSERT_TRUE(compressed.ok()) << compressed.error().to_string();
  EXPECT_TRUE(compressed->is_canonical());
  EXPECT_EQ(compressed->len(), 100u);
  EXPECT_EQ(compressed->dtype(), constant.dtype());
}

}  // namespace
}  // namespace tarnel::compressor
