// A run-end node leaves for Arrow's run-end encoded type with its runs as
// they are: the export rebases them to the node's offset and cuts them at
// its length, so no row is decoded.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrow/run_end_export_hook.hpp>

#include "runend_registration.hpp"
#include "tarnel/runend/runend.hpp"

namespace tarnel::runend {

namespace {

TarnelResult<StoredRuns> stored_runs(const ArrayRef& array) {
  const std::optional<RunEndArray> runs = RunEndArray::from_array(array);
  if (!runs) return TarnelError::other(fmt::format("Expected a RunEndArray, got {}", array.encoding_id().as_str()));
  return StoredRuns{runs->ends(), runs->values(), runs->offset()};
}

constexpr RunEndExportHook kRunEndExport{"RunEndExport", &stored_runs};

}  // namespace

void register_runend_arrow_export(const EncodingTables& tables) { tables.run_end_export(RunEnd::id(), kRunEndExport); }

}  // namespace tarnel::runend
