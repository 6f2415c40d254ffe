/*
 * Checks that a pair of ids gives one direction-sensitive key, that kernels appended under a key
 * collect in order, and that keys and tables print in a fixed debug form. The tables are filled
 * through append_kernels, which takes a table, a key and a batch, and are read back through get or
 * a snapshot.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "tarnel/session/kernel_tables.hpp"

namespace tarnel {
namespace {

struct TestReduceKernel {
  std::string name;
  void fmt_debug(DebugWriter& w) const { w.unit(name); }
};
struct TestExecuteKernel {
  int rank;
  void fmt_debug(DebugWriter& w) const { w.tuple("Exec").field(rank).finish(); }
};
using Tables = ArrayKernelTables<TestReduceKernel, TestExecuteKernel>;

// The reduce table stores raw pointers, so these live at namespace scope and outlast the tables;
// the test compares addresses, not names.
const TestReduceKernel kFirst{"First"};
const TestReduceKernel kSecond{"Second"};

TEST(KernelTables, PairKeysAreStableAndOrdered) {
  const Id cast{"tarnel.cast"}, structure{"tarnel.struct"};
  EXPECT_EQ(kernel_key_hash(cast, structure), kernel_key_hash(cast, structure));
  EXPECT_NE(kernel_key_hash(cast, structure), kernel_key_hash(structure, cast));
  EXPECT_EQ(ReduceParentFnId::of(cast, structure).value, kernel_key_hash(cast, structure));
}

TEST(KernelTables, ReduceKernelsOfAPairAccumulateInRegistrationOrder) {
  const Tables tables;
  const auto key = ReduceParentFnId::of(Id("tarnel.test.parent"), Id("tarnel.test.child"));
  const std::array<const TestReduceKernel*, 1> first{&kFirst}, second{&kSecond};
  append_kernels<ReduceParentFnId, const TestReduceKernel*>(tables.reduce_parent, key, first);
  // Taken between the two appends: it must still show one kernel after the second append has
  // published a list of two.
  const auto before = tables.reduce_parent.load_snapshot();
  append_kernels<ReduceParentFnId, const TestReduceKernel*>(tables.reduce_parent, key, second);

  const auto list = tables.reduce_parent.get(key).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], &kFirst);
  EXPECT_EQ(list[1], &kSecond);
  EXPECT_EQ(before.find(key)->size(), 1u);  // the published list was not changed in place
  // The same two ids with parent and child swapped form another key, which holds nothing.
  EXPECT_FALSE(tables.reduce_parent.get(ReduceParentFnId::of(Id("tarnel.test.child"), Id("tarnel.test.parent"))));
}

TEST(KernelTables, DebugForms) {
  EXPECT_EQ(to_debug_string(ReduceParentFnId{255}), "ReduceParentFnId(255)");
  EXPECT_EQ(to_debug_string(ExecuteParentFnId{255}, {.hex = true}), "ExecuteParentFnId(ff)");

  const Tables tables;
  EXPECT_EQ(to_debug_string(tables), "ArrayKernels { reduce_parent: SwapMap({}), execute_parent: SwapMap({}) }");
  const auto key = ExecuteParentFnId{42};
  // Both kernels go in with one call, so the printed list also shows that a batch keeps its own
  // order.
  const std::array<std::shared_ptr<const TestExecuteKernel>, 2> kernels{
      std::make_shared<const TestExecuteKernel>(TestExecuteKernel{1}),
      std::make_shared<const TestExecuteKernel>(TestExecuteKernel{2})};
  append_kernels<ExecuteParentFnId, std::shared_ptr<const TestExecuteKernel>>(tables.execute_parent, key, kernels);
  EXPECT_EQ(to_debug_string(tables.execute_parent), "SwapMap({ExecuteParentFnId(42): [Exec(1), Exec(2)]})");
}

}  // namespace
}  // namespace tarnel
