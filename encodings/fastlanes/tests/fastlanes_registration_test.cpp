// What the family's registration adds to a session, read from its registries.
#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/utils/debug.hpp>

#include "fastlanes_test_env.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

TEST(FastLanesRegistration, PluginsKernelsAggregatesAndRowFetches) {
  const TarnelSession& s = session();
  for (const char* id : {"fastlanes.bitpacked", "fastlanes.delta", "fastlanes.for", "fastlanes.rle"}) {
    EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(Id(id)).has_value()) << id;
  }
  EXPECT_FALSE(array_plugin<BitPackedPlugin>().is(Id("tarnel.patched")));
  const ExecuteParentSnapshot snapshot = s.get_or_insert_default<KernelSession>()->kernels.execute_parent_snapshot();
  const struct {
    const char* parent;
    Id child;
    std::vector<std::string> kernels;
  } rows[] = {
      {"tarnel.cast", BitPacked::id(), {"CastExecuteAdaptor(BitPacked)"}},
      {"tarnel.slice", BitPacked::id(), {"SliceExecuteAdaptor(BitPacked)"}},
      {"tarnel.dict", BitPacked::id(), {"TakeExecuteAdaptor(BitPacked)"}},
      {"tarnel.filter", BitPacked::id(), {"FilterExecuteAdaptor(BitPacked)"}},
      {"tarnel.binary", FoR::id(), {"CompareExecuteAdaptor(FoR)"}},
      {"tarnel.dict", FoR::id(), {"TakeExecuteAdaptor(FoR)"}},
      {"tarnel.slice", RLE::id(), {"SliceExecuteAdaptor(RLE)"}},
  };
  for (const auto& row : rows) {
    const auto* list = snapshot.find(ExecuteParentFnId::of(Id(row.parent), row.child));
    ASSERT_NE(list, nullptr) << row.parent;
    std::vector<std::string> names;
    for (const auto& kernel : *list) names.push_back(to_debug_string(*kernel));
    EXPECT_EQ(names, row.kernels) << row.parent;
  }
  const auto kernels = s.get_or_insert_default<AggregateFnSession>()->kernels.load_snapshot();
  const struct {
    Id encoding;
    const char* function;
    const char* kernel;
  } aggregates[] = {{BitPacked::id(), "tarnel.is_constant", "BitPackedIsConstantKernel"},
                    {FoR::id(), "tarnel.is_constant", "FoRIsConstantKernel"},
                    {FoR::id(), "tarnel.is_sorted", "FoRIsSortedKernel"}};
  for (const auto& row : aggregates) {
    const auto* kernel = kernels.find(AggregateKernelKey{row.encoding, Id(row.function)});
    ASSERT_NE(kernel, nullptr) << row.function;
    EXPECT_EQ(to_debug_string(*kernel), row.kernel);
  }
  const auto hooks = s.get_or_insert_default<RowFetchSession>()->hooks;
  EXPECT_TRUE(hooks.find(BitPacked::id()).has_value());
  EXPECT_TRUE(hooks.find(FoR::id()).has_value());
}

}  // namespace
}  // namespace tarnel::fastlanes
