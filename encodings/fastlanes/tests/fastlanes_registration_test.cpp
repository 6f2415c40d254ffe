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
  const struct {
    const char* parent;
    Id child;
    std::vector<std::string> kernels;
  } rows[] = {
      {"tarnel.cast", BitPacked::id(), {"CastExecuteAdaptor(BitPacked)"}},
      {"tarnel.slice", BitPacked::id(), {"SliceExecuteAdaptor(BitPacked)"}},
      {"tarnel.dict", BitPacked::id(), {"TakeExecuteAdaptor(BitPacked)", "BitPackedDictCodes"}},
      {"tarnel.filter", BitPacked::id(), {"FilterExecuteAdaptor(BitPacked)"}},
      {"tarnel.binary", FoR::id(), {"CompareExecuteAdaptor(FoR)"}},
      {"tarnel.between", FoR::id(), {"BetweenExecuteAdaptor(FoR)"}},
      {"tarnel.dict", FoR::id(), {"TakeExecuteAdaptor(FoR)"}},
      {"tarnel.slice", RLE::id(), {"SliceExecuteAdaptor(RLE)"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), row.child), row.kernels) << row.parent;
  }
  const struct {
    Id encoding;
    const char* function;
    const char* kernel;
  } aggregates[] = {{BitPacked::id(), "tarnel.is_constant", "BitPackedIsConstantKernel"},
                    {FoR::id(), "tarnel.is_constant", "FoRIsConstantKernel"},
                    {FoR::id(), "tarnel.is_sorted", "FoRIsSortedKernel"}};
  for (const auto& row : aggregates) {
    EXPECT_EQ(test::aggregate_kernel(s, Id(row.function), row.encoding), row.kernel) << row.function;
  }
  const auto hooks = s.get_or_insert_default<RowFetchSession>()->hooks;
  EXPECT_TRUE(hooks.find(BitPacked::id()).has_value());
  EXPECT_TRUE(hooks.find(FoR::id()).has_value());
}

}  // namespace
}  // namespace tarnel::fastlanes
