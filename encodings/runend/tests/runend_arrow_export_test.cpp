// Export of run-end arrays to Arrow's run-end encoded type: runs handed over
// without decoding the rows, rebased to the array's offset and cut at its length.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/arrow/run_end_export_hook.hpp>
#include <tarnel/array/arrow/to_arrow.hpp>

#include "runend_test_env.hpp"

namespace tarnel::runend_testing {
namespace {

using arrow::DataType;
using arrow::ExportedArray;
using arrow::Field;

DataType ree(DataType ends) {
  return DataType::run_end_encoded(Field("run_ends", std::move(ends), false), Field("values", DataType::int64(), true));
}

// The values of a primitive Arrow node as 64-bit integers.
template <class T>
std::vector<int64_t> numbers(const arrow::ArrowArrayData& node) {
  const T* first = reinterpret_cast<const T*>(node.buffers.at(1)->as_slice().data()) + node.offset;
  return std::vector<int64_t>(first, first + node.length);
}

struct Exported {
  std::vector<int64_t> ends;
  std::vector<int64_t> values;
};

TarnelResult<Exported> exported(const ArrayRef& array, const DataType& ends_type = DataType::int32()) {
  ExecutionCtx ctx(session());
  TN_ASSIGN_OR_RETURN(ExportedArray e, to_arrow_with_type(array, ree(ends_type), ctx));
  EXPECT_EQ(e.data.length, static_cast<int64_t>(array.len()));
  const arrow::ArrowArrayData& ends = e.data.children.at(0);
  return Exported{ends_type.id() == arrow::TypeId::Int16 ? numbers<int16_t>(ends) : numbers<int32_t>(ends),
                  numbers<int64_t>(e.data.children.at(1))};
}

TEST(RunEndArrowExport, RunsRebasedToTheOffsetAndCutAtTheLength) {
  const ArrayRef three = runs<uint32_t>({3, 7, 10}, prim<int64_t>({10, 20, 30}), 0, 10);
  const ArrayRef four = runs<uint32_t>({4, 8, 12, 16}, prim<int64_t>({1, 2, 3, 4}), 0, 16);
  const ArrayRef million = runs<uint32_t>({500000, 1000000}, prim<int64_t>({7, 9}), 0, 1000000);
  const struct {
    const char* name;
    ArrayRef array;
    std::vector<int64_t> ends;
    std::vector<int64_t> values;
  } cases[] = {
      {"rows 2 to 7", SliceArray::make(three, 2, 8), {1, 5, 6}, {10, 20, 30}},
      {"the first two runs", SliceArray::make(four, 0, 8), {4, 8}, {1, 2}},
      {"inside one run", SliceArray::make(four, 5, 7), {2}, {2}},
      {"a million rows of two runs", SliceArray::make(million, 1, 1000000), {499999, 999999}, {7, 9}},
      // Passed directly, its own execution step decodes it and the rows are cut into runs again.
      {"a run-end array itself", three, {3, 7, 10}, {10, 20, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<Exported> e = exported(c.array);
    ASSERT_TRUE(e.ok()) << e.error().to_string();
    EXPECT_EQ(e->ends, c.ends);
    EXPECT_EQ(e->values, c.values);
  }
}

TEST(RunEndArrowExport, EndsThatDoNotFitTheRunEndsType) {
  const ArrayRef wide = runs<uint32_t>({40000, 50000}, prim<int64_t>({1, 2}), 0, 50000);
  const TarnelResult<Exported> e = exported(SliceArray::make(wide, 1, 50000), DataType::int16());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().to_string(), "Compute error: Cannot cast u32 to i16 \u2014 value exceeds target range");
}

// The export finds the runs through the family's hook; without it the rows
// would be decoded and cut into runs again (the same answer, per row).
TEST(RunEndArrowExport, TheFamilyOffersItsRunsToTheExport) {
  const std::optional<RunEndExportHookRef> hook =
      session().get_or_insert_default<RunEndExportSession>()->hooks.find(RunEnd::id());
  ASSERT_TRUE(hook.has_value());
  EXPECT_EQ(hook->hook->name, "RunEndExport");
}

}  // namespace
}  // namespace tarnel::runend_testing
