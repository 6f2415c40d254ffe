// The built-in execute-parent kernels: every (parent, child) pair of the
// table holds its kernels in order, so the executor finds a kernel for each
// operation an encoding supports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

struct Row {
  const char* parent;
  const char* child;
  std::vector<std::string> kernels;  // debug forms, in lookup order
};

std::vector<std::string> registered(const ExecuteParentSnapshot& snapshot, const Row& row) {
  std::vector<std::string> out;
  const auto* list = snapshot.find(ExecuteParentFnId::of(Id(row.parent), Id(row.child)));
  if (list == nullptr) return out;
  for (const ExecuteParentKernelRef& kernel : *list) out.push_back(to_debug_string(*kernel));
  return out;
}

TEST(BuiltinKernels, EveryPairOfTheTableInOrder) {
  const Row rows[] = {
      {"tarnel.binary", "tarnel.bool", {"BooleanExecuteAdaptor(Bool)"}},
      {"tarnel.cast", "tarnel.bool", {"CastExecuteAdaptor(Bool)"}},
      {"tarnel.fill_null", "tarnel.bool", {"FillNullExecuteAdaptor(Bool)"}},
      {"tarnel.dict", "tarnel.bool", {"TakeExecuteAdaptor(Bool)"}},
      {"tarnel.zip", "tarnel.bool", {"ZipExecuteAdaptor(Bool)"}},
      {"tarnel.filter", "tarnel.chunked", {"FilterExecuteAdaptor(Chunked)"}},
      {"tarnel.mask", "tarnel.chunked", {"MaskExecuteAdaptor(Chunked)"}},
      {"tarnel.slice", "tarnel.chunked", {"SliceExecuteAdaptor(Chunked)"}},
      {"tarnel.dict", "tarnel.chunked", {"TakeExecuteAdaptor(Chunked)"}},
      {"tarnel.zip", "tarnel.chunked", {"ZipExecuteAdaptor(Chunked)"}},
      {"tarnel.between", "tarnel.decimal", {"BetweenExecuteAdaptor(Decimal)"}},
      {"tarnel.cast", "tarnel.decimal", {"CastExecuteAdaptor(Decimal)"}},
      {"tarnel.fill_null", "tarnel.decimal", {"FillNullExecuteAdaptor(Decimal)"}},
      {"tarnel.dict", "tarnel.decimal", {"TakeExecuteAdaptor(Decimal)"}},
      {"tarnel.binary", "tarnel.dict", {"CompareExecuteAdaptor(Dict)"}},
      {"tarnel.dict", "tarnel.dict", {"TakeExecuteAdaptor(Dict)"}},
      {"tarnel.fill_null", "tarnel.dict", {"FillNullExecuteAdaptor(Dict)"}},
      {"tarnel.binary", "tarnel.ext", {"CompareExecuteAdaptor(Extension)"}},
      {"tarnel.dict", "tarnel.ext", {"TakeExecuteAdaptor(Extension)"}},
      {"tarnel.dict", "tarnel.filter", {"TakeExecuteAdaptor(Filter)"}},
      {"tarnel.cast", "tarnel.fixed_size_list", {"CastExecuteAdaptor(FixedSizeList)"}},
      {"tarnel.dict", "tarnel.fixed_size_list", {"TakeExecuteAdaptor(FixedSizeList)"}},
      {"tarnel.cast", "tarnel.list", {"CastExecuteAdaptor(List)"}},
      {"tarnel.filter", "tarnel.list", {"FilterExecuteAdaptor(List)"}},
      {"tarnel.dict", "tarnel.list", {"TakeExecuteAdaptor(List)"}},
      {"tarnel.cast", "tarnel.listview", {"CastExecuteAdaptor(ListView)"}},
      {"tarnel.zip", "tarnel.listview", {"ZipExecuteAdaptor(ListView)"}},
      {"tarnel.binary", "tarnel.patched", {"CompareExecuteAdaptor(Patched)"}},
      {"tarnel.dict", "tarnel.patched", {"TakeExecuteAdaptor(Patched)"}},
      {"tarnel.between", "tarnel.primitive", {"BetweenExecuteAdaptor(Primitive)"}},
      {"tarnel.cast", "tarnel.primitive", {"CastExecuteAdaptor(Primitive)"}},
      {"tarnel.fill_null", "tarnel.primitive", {"FillNullExecuteAdaptor(Primitive)"}},
      {"tarnel.dict", "tarnel.primitive", {"TakeExecuteAdaptor(Primitive)"}},
      {"tarnel.zip", "tarnel.primitive", {"ZipExecuteAdaptor(Primitive)"}},
      {"tarnel.cast", "tarnel.struct", {"StructCastKernel"}},
      {"tarnel.zip", "tarnel.struct", {"ZipExecuteAdaptor(Struct)"}},
      {"tarnel.cast", "tarnel.varbin", {"CastExecuteAdaptor(VarBin)"}},
      {"tarnel.binary", "tarnel.varbin", {"CompareExecuteAdaptor(VarBin)"}},
      {"tarnel.filter", "tarnel.varbin", {"FilterExecuteAdaptor(VarBin)"}},
      {"tarnel.dict", "tarnel.varbin", {"TakeExecuteAdaptor(VarBin)"}},
      {"tarnel.cast", "tarnel.varbinview", {"CastExecuteAdaptor(VarBinView)"}},
      {"tarnel.dict", "tarnel.varbinview", {"TakeExecuteAdaptor(VarBinView)"}},
      {"tarnel.zip", "tarnel.varbinview", {"ZipExecuteAdaptor(VarBinView)"}},
      {"tarnel.variant_get", "tarnel.variant", {"VariantGetKernel"}},
      // A pair outside the table has no kernel.
      {"tarnel.filter", "tarnel.primitive", {}},
  };
  const ExecuteParentSnapshot snapshot = KernelSession().kernels.execute_parent_snapshot();
  for (const Row& row : rows) {
    EXPECT_EQ(registered(snapshot, row), row.kernels) << row.parent << " over " << row.child;
  }
}

// Parent-reduce rules that a default kernel session holds: a cast of a
// struct is settled field by field before anything executes.
TEST(BuiltinKernels, ReduceParentRulesOfTheDefaultSession) {
  const Row rows[] = {
      {"tarnel.cast", "tarnel.struct", {"StructCastKernel"}},
      {"tarnel.filter", "tarnel.primitive", {}},
  };
  const KernelSession session;
  for (const Row& row : rows) {
    std::vector<std::string> names;
    if (auto list = session.kernels.reduce_parent(Id(row.parent), Id(row.child))) {
      for (const ReduceParentKernel* kernel : *list) names.push_back(to_debug_string(*kernel));
    }
    EXPECT_EQ(names, row.kernels) << row.parent << " over " << row.child;
  }
}

}  // namespace
}  // namespace tarnel
