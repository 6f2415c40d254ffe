// What the family's registration adds to a session, read from its registries.
#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/utils/debug.hpp>
#include <tarnel/testing/registered_kernels.hpp>

#include "fastlanes_test_env.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

TEST(FastLanesRegistration, PluginsKernelsAggregatesAndRowFetches) {
  const TarnelSession& s = session();
  for (const char* id : {"fastlanes.bitpacked", "fastlanes.delta", "fastlanes.for", "fastlanes.rle"}) {
    EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(Id(id)).has_value()) << id;
  }
  // Spells out the text expected for one registered kernel, with the child's name in both places:
  // "FoR" and "TakeExecuteAdaptor" must end in "kernel: TakeExecuteAdaptor(FoR) }". The whole
  // string is matched, so a renamed adaptor or a changed debug format fails here even if the
  // kernel still runs.
  const auto record = [](const char* child, const std::string& adaptor) {
    return "RegisteredExecuteParentKernel { _child: " + std::string(child) + ", kernel: " + adaptor + "(" + child + ") }";
  };
  // The kernels, one adaptor each, in their registration order.
  const struct {
    const char* parent;
    const char* child;
    // Compared as a whole vector, so a missing, extra or reordered kernel fails the row; for
    // tarnel.dict over BitPacked the take adaptor has to come before the codes lookup.
    std::vector<std::string> adaptors;
  } rows[] = {
      {"tarnel.between", "BitPacked", {"BetweenExecuteAdaptor"}},
      {"tarnel.cast", "BitPacked", {"CastExecuteAdaptor"}},
      {"tarnel.binary", "BitPacked", {"CompareExecuteAdaptor"}},
      {"tarnel.filter", "BitPacked", {"FilterExecuteAdaptor"}},
      {"tarnel.slice", "BitPacked", {"SliceExecuteAdaptor"}},
      {"tarnel.dict", "BitPacked", {"TakeExecuteAdaptor", "CodesLookupExecuteAdaptor"}},
      {"tarnel.binary", "FoR", {"CompareExecuteAdaptor"}},
      {"tarnel.between", "FoR", {"BetweenExecuteAdaptor"}},
      {"tarnel.dict", "FoR", {"TakeExecuteAdaptor"}},
      {"tarnel.slice", "RLE", {"SliceExecuteAdaptor"}},
  };
  // A name other than BitPacked and FoR falls through to RLE, so a row for a further encoding
  // needs its own branch here, or it would be checked against RLE's kernels.
  const auto id_of = [](std::string_view child) {
    return child == "BitPacked" ? BitPacked::id() : child == "FoR" ? FoR::id() : RLE::id();
  };
  for (const auto& row : rows) {
    std::vector<std::string> expected;
    for (const std::string& adaptor : row.adaptors) expected.push_back(record(row.child, adaptor));
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), id_of(row.child)), expected) << row.parent << " " << row.child;
  }
  const struct {
    Id encoding;
    const char* function;
    const char* kernel;
  } aggregates[] = {{BitPacked::id(), "tarnel.is_constant", "BitPackedIsConstantKernel"},
                    {FoR::id(), "tarnel.is_constant", "FoRIsConstantKernel"},
                    {FoR::id(), "tarnel.is_sorted", "FoRIsSortedKernel"}};
  // The failure message prints just the function, so for tarnel.is_constant the expected kernel
  // name tells the two encodings apart.
  for (const auto& row : aggregates) {
    EXPECT_EQ(test::aggregate_kernel(s, Id(row.function), row.encoding), row.kernel) << row.function;
  }
  const auto hooks = s.get_or_insert_default<RowFetchSession>()->hooks;
  EXPECT_TRUE(hooks.find(BitPacked::id()).has_value());
  EXPECT_TRUE(hooks.find(FoR::id()).has_value());
}

}  // namespace
}  // namespace tarnel::fastlanes
