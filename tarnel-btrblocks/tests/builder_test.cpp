/*
 * Pins down which schemes the builder lists hold and in what order, by comparing the scheme names
 * with fixed lists. The compact list must be the default one with four schemes appended, removal
 * must leave the other schemes in place, and adding a scheme twice must stop the program. The last
 * test checks the exclusion that the default compressor applies at the root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel::btrblocks {
namespace {

// Compared element by element, so adding, dropping or moving a scheme in the default list means
// changing this list too.
const std::vector<std::string_view> kDefaultOrder = {
    "tarnel.int.for",      "tarnel.int.zigzag",   "tarnel.int.bitpacking",     "tarnel.int.sparse",
    "tarnel.int.dict",     "tarnel.int.runend",   "tarnel.int.sequence",       "tarnel.int.rle",
    "tarnel.float.alp",    "tarnel.float.alprd",  "tarnel.float.dict",         "tarnel.float.sparse",
    "tarnel.float.rle",    "tarnel.string.dict",  "tarnel.string.fsst",        "tarnel.string.sparse",
    "tarnel.binary.dict",  "tarnel.decimal.byte_parts", "tarnel.ext.temporal"};
const std::vector<std::string_view> kCompactOrder = {"tarnel.string.zstd", "tarnel.binary.zstd", "tarnel.int.pco",
                                                     "tarnel.float.pco"};

// The views outlive the builder, which is often a temporary, so the names must live in storage
// that does not belong to it.
std::vector<std::string_view> names(const CompressorBuilder& builder) {
  std::vector<std::string_view> out;
  for (SchemeRef s : builder.schemes()) out.push_back(s->id().name);
  return out;
}

TEST(SchemeLists, DefaultAndCompactOrder) {
  EXPECT_EQ(names(default_scheme_list()), kDefaultOrder);
  std::vector<std::string_view> compact = kDefaultOrder;
  compact.insert(compact.end(), kCompactOrder.begin(), kCompactOrder.end());
  EXPECT_EQ(names(with_compact_schemes(default_scheme_list())), compact);
  // Every call gives a fresh copy of the same list.
  EXPECT_EQ(names(default_scheme_list()), names(default_scheme_list()));
}

TEST(SchemeLists, WithoutSchemeKeepsTheOrder) {
  const auto defaults = names(default_scheme_list());
  auto expected = defaults;
  // The name has to be in the list: erasing at `end()` is undefined.
  expected.erase(std::find(expected.begin(), expected.end(), "tarnel.int.dict"));
  EXPECT_EQ(names(default_scheme_list().without_scheme("tarnel.int.dict")), expected);
}

TEST(SchemeListsDeathTest, DuplicateSchemeStops) {
  const SchemeRef first = default_scheme_list().schemes().front();
  EXPECT_STOPS(with_scheme(default_scheme_list(), first),
               "scheme SchemeId { name: \"" + std::string(first->id().name) + "\" } is already present in the builder");
}

TEST(SchemeLists, DefaultCompressorRootRule) {
  const auto compressor = default_compressor();
  // An assertion rather than an expectation, since the lines below index element 0.
  ASSERT_EQ(compressor->root_exclusions().size(), 1u);
  EXPECT_EQ(compressor->root_exclusions()[0].scheme.name, "tarnel.int.dict");
  // Child 1 is covered and child 2 is not, which tells this selector from one that covers all
  // children.
  EXPECT_TRUE(compressor->root_exclusions()[0].children.covers(1));
  EXPECT_FALSE(compressor->root_exclusions()[0].children.covers(2));
}

}  // namespace
}  // namespace tarnel::btrblocks
