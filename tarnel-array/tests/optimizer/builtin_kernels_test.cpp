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

// Compares the kernels that a default session holds with tables written out by hand. Each row
// names a parent id, a child id and the debug forms expected for that pair; the first test reads
// execute-parent kernels from a snapshot, the second reads reduce-parent kernels from the session
// itself. Both turn the kernels found into strings and compare whole vectors, so a missing kernel,
// an extra one or a changed order fails the row. A pair with nothing registered gives an empty
// vector, and the tables use that to state that a pair has no kernel.
struct Row {
  const char* parent;
  const char* child;
  std::vector<std::string> kernels;  // debug forms, in lookup order
};

// Looks up the row's pair and returns the debug form of each kernel in the order of the snapshot's
// list. The row's own `kernels` are not read here; the caller compares them with the result.
std::vector<std::string> registered(const ExecuteParentSnapshot& snapshot, const Row& row) {
  std::vector<std::string> out;
  // The parent id goes first. The roles are not interchangeable: tarnel.dict is a parent over
  // tarnel.bool in one row and a child under tarnel.binary in another.
  const auto* list = snapshot.find(ExecuteParentFnId::of(Id(row.parent), Id(row.child)));
  // A pair without kernels has no list at all, so the null check is needed before the loop. The
  // empty result then equals the {} of the row for tarnel.filter over tarnel.primitive.
  if (list == nullptr) return out;
  // The entries are references to kernels; dereferencing prints the kernel itself, with its child
  // encoding and the adaptor or kernel that it wraps.
  for (const ExecuteParentKernelRef& kernel : *list) out.push_back(to_debug_string(*kernel));
  return out;
}

TEST(BuiltinKernels, EveryPairOfTheTableInOrder) {
  // In an adaptor row the encoding appears twice, as _child and in the adaptor's parentheses, and
  // both have to match. StructCastKernel and VariantGetKernel are registered without an adaptor,
  // so their names stand alone. The debug name can differ from the id: tarnel.ext prints as
  // Extension. A second kernel for a listed pair has to be added to that row in lookup order, and
  // a new pair is only checked once it has a row of its own.
  const Row rows[] = {
      {"tarnel.binary", "tarnel.bool", {"RegisteredExecuteParentKernel { _child: Bool, kernel: BooleanExecuteAdaptor(Bool) }"}},
      {"tarnel.cast", "tarnel.bool", {"RegisteredExecuteParentKernel { _child: Bool, kernel: CastExecuteAdaptor(Bool) }"}},
      {"tarnel.fill_null", "tarnel.bool", {"RegisteredExecuteParentKernel { _child: Bool, kernel: FillNullExecuteAdaptor(Bool) }"}},
      {"tarnel.dict", "tarnel.bool", {"RegisteredExecuteParentKernel { _child: Bool, kernel: TakeExecuteAdaptor(Bool) }"}},
      {"tarnel.zip", "tarnel.bool", {"RegisteredExecuteParentKernel { _child: Bool, kernel: ZipExecuteAdaptor(Bool) }"}},
      {"tarnel.filter", "tarnel.chunked", {"RegisteredExecuteParentKernel { _child: Chunked, kernel: FilterExecuteAdaptor(Chunked) }"}},
      {"tarnel.mask", "tarnel.chunked", {"RegisteredExecuteParentKernel { _child: Chunked, kernel: MaskExecuteAdaptor(Chunked) }"}},
      {"tarnel.slice", "tarnel.chunked", {"RegisteredExecuteParentKernel { _child: Chunked, kernel: SliceExecuteAdaptor(Chunked) }"}},
      {"tarnel.dict", "tarnel.chunked", {"RegisteredExecuteParentKernel { _child: Chunked, kernel: TakeExecuteAdaptor(Chunked) }"}},
      {"tarnel.zip", "tarnel.chunked", {"RegisteredExecuteParentKernel { _child: Chunked, kernel: ZipExecuteAdaptor(Chunked) }"}},
      {"tarnel.between", "tarnel.decimal", {"RegisteredExecuteParentKernel { _child: Decimal, kernel: BetweenExecuteAdaptor(Decimal) }"}},
      {"tarnel.cast", "tarnel.decimal", {"RegisteredExecuteParentKernel { _child: Decimal, kernel: CastExecuteAdaptor(Decimal) }"}},
      {"tarnel.fill_null", "tarnel.decimal", {"RegisteredExecuteParentKernel { _child: Decimal, kernel: FillNullExecuteAdaptor(Decimal) }"}},
      {"tarnel.dict", "tarnel.decimal", {"RegisteredExecuteParentKernel { _child: Decimal, kernel: TakeExecuteAdaptor(Decimal) }"}},
      {"tarnel.zip", "tarnel.decimal", {"RegisteredExecuteParentKernel { _child: Decimal, kernel: ZipExecuteAdaptor(Decimal) }"}},
      {"tarnel.binary", "tarnel.dict", {"RegisteredExecuteParentKernel { _child: Dict, kernel: CompareExecuteAdaptor(Dict) }"}},
      {"tarnel.dict", "tarnel.dict", {"RegisteredExecuteParentKernel { _child: Dict, kernel: TakeExecuteAdaptor(Dict) }"}},
      {"tarnel.fill_null", "tarnel.dict", {"RegisteredExecuteParentKernel { _child: Dict, kernel: FillNullExecuteAdaptor(Dict) }"}},
      {"tarnel.binary", "tarnel.ext", {"RegisteredExecuteParentKernel { _child: Extension, kernel: CompareExecuteAdaptor(Extension) }"}},
      {"tarnel.dict", "tarnel.ext", {"RegisteredExecuteParentKernel { _child: Extension, kernel: TakeExecuteAdaptor(Extension) }"}},
      {"tarnel.zip", "tarnel.ext", {"RegisteredExecuteParentKernel { _child: Extension, kernel: ZipExecuteAdaptor(Extension) }"}},
      {"tarnel.dict", "tarnel.filter", {"RegisteredExecuteParentKernel { _child: Filter, kernel: TakeExecuteAdaptor(Filter) }"}},
      {"tarnel.cast", "tarnel.fixed_size_list", {"RegisteredExecuteParentKernel { _child: FixedSizeList, kernel: CastExecuteAdaptor(FixedSizeList) }"}},
      {"tarnel.dict", "tarnel.fixed_size_list", {"RegisteredExecuteParentKernel { _child: FixedSizeList, kernel: TakeExecuteAdaptor(FixedSizeList) }"}},
      {"tarnel.cast", "tarnel.list", {"RegisteredExecuteParentKernel { _child: List, kernel: CastExecuteAdaptor(List) }"}},
      {"tarnel.filter", "tarnel.list", {"RegisteredExecuteParentKernel { _child: List, kernel: FilterExecuteAdaptor(List) }"}},
      {"tarnel.dict", "tarnel.list", {"RegisteredExecuteParentKernel { _child: List, kernel: TakeExecuteAdaptor(List) }"}},
      {"tarnel.cast", "tarnel.listview", {"RegisteredExecuteParentKernel { _child: ListView, kernel: CastExecuteAdaptor(ListView) }"}},
      {"tarnel.zip", "tarnel.listview", {"RegisteredExecuteParentKernel { _child: ListView, kernel: ZipExecuteAdaptor(ListView) }"}},
      {"tarnel.binary", "tarnel.patched", {"RegisteredExecuteParentKernel { _child: Patched, kernel: CompareExecuteAdaptor(Patched) }"}},
      {"tarnel.dict", "tarnel.patched", {"RegisteredExecuteParentKernel { _child: Patched, kernel: TakeExecuteAdaptor(Patched) }"}},
      {"tarnel.between", "tarnel.primitive", {"RegisteredExecuteParentKernel { _child: Primitive, kernel: BetweenExecuteAdaptor(Primitive) }"}},
      {"tarnel.cast", "tarnel.primitive", {"RegisteredExecuteParentKernel { _child: Primitive, kernel: CastExecuteAdaptor(Primitive) }"}},
      {"tarnel.fill_null", "tarnel.primitive", {"RegisteredExecuteParentKernel { _child: Primitive, kernel: FillNullExecuteAdaptor(Primitive) }"}},
      {"tarnel.dict", "tarnel.primitive", {"RegisteredExecuteParentKernel { _child: Primitive, kernel: TakeExecuteAdaptor(Primitive) }"}},
      {"tarnel.zip", "tarnel.primitive", {"RegisteredExecuteParentKernel { _child: Primitive, kernel: ZipExecuteAdaptor(Primitive) }"}},
      {"tarnel.cast", "tarnel.struct", {"RegisteredExecuteParentKernel { _child: Struct, kernel: StructCastKernel }"}},
      {"tarnel.zip", "tarnel.struct", {"RegisteredExecuteParentKernel { _child: Struct, kernel: ZipExecuteAdaptor(Struct) }"}},
      {"tarnel.cast", "tarnel.varbin", {"RegisteredExecuteParentKernel { _child: VarBin, kernel: CastExecuteAdaptor(VarBin) }"}},
      {"tarnel.binary", "tarnel.varbin", {"RegisteredExecuteParentKernel { _child: VarBin, kernel: CompareExecuteAdaptor(VarBin) }"}},
      {"tarnel.filter", "tarnel.varbin", {"RegisteredExecuteParentKernel { _child: VarBin, kernel: FilterExecuteAdaptor(VarBin) }"}},
      {"tarnel.dict", "tarnel.varbin", {"RegisteredExecuteParentKernel { _child: VarBin, kernel: TakeExecuteAdaptor(VarBin) }"}},
      {"tarnel.cast", "tarnel.varbinview", {"RegisteredExecuteParentKernel { _child: VarBinView, kernel: CastExecuteAdaptor(VarBinView) }"}},
      {"tarnel.dict", "tarnel.varbinview", {"RegisteredExecuteParentKernel { _child: VarBinView, kernel: TakeExecuteAdaptor(VarBinView) }"}},
      {"tarnel.zip", "tarnel.varbinview", {"RegisteredExecuteParentKernel { _child: VarBinView, kernel: ZipExecuteAdaptor(VarBinView) }"}},
      {"tarnel.variant_get", "tarnel.variant", {"RegisteredExecuteParentKernel { _child: Variant, kernel: VariantGetKernel }"}},
      // A pair outside the table has no kernel.
      {"tarnel.filter", "tarnel.primitive", {}},
  };
  // A default-constructed session comes with the built-in kernels, whereas KernelSession::empty()
  // starts with empty tables. The session here is a temporary that is gone after this statement,
  // while the snapshot is read for every row below.
  const ExecuteParentSnapshot snapshot = KernelSession().kernels.execute_parent_snapshot();
  for (const Row& row : rows) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the others; the message names the
    // pair because all rows share this line.
    EXPECT_EQ(registered(snapshot, row), row.kernels) << row.parent << " over " << row.child;
  }
}

// Parent-reduce rules that a default kernel session holds: a cast of a
// struct is settled field by field before anything executes.
TEST(BuiltinKernels, ReduceParentRulesOfTheDefaultSession) {
  // Reduce-parent kernels print as their bare name, so these rows lack the
  // RegisteredExecuteParentKernel wrapping of the first table. The same struct cast name appears
  // in both tables, once for each kind of kernel.
  const Row rows[] = {
      {"tarnel.cast", "tarnel.struct", {"StructCastKernel"}},
      {"tarnel.filter", "tarnel.primitive", {}},
  };
  // Kept as a named object because each turn of the loop queries it directly, without a snapshot.
  const KernelSession session;
  for (const Row& row : rows) {
    std::vector<std::string> names;
    // An unregistered pair gives an empty answer, the body is skipped and `names` stays empty, as
    // the second row expects.
    if (auto list = session.kernels.reduce_parent(Id(row.parent), Id(row.child))) {
      // The list holds pointers to kernels, so each is dereferenced to print the kernel and not
      // its address.
      for (const ReduceParentKernel* kernel : *list) names.push_back(to_debug_string(*kernel));
    }
    EXPECT_EQ(names, row.kernels) << row.parent << " over " << row.child;
  }
}

}  // namespace
}  // namespace tarnel
