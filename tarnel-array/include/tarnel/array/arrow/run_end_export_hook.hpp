#pragma once
// Exporting to Arrow's run-end encoded type costs work per run, not per row,
// when the array's execution step answers with a node whose encoding keeps
// its rows as runs: such an encoding offers a `RunEndExportHook` that hands
// its runs over as they are, for the export to rebase and cut. Each encoding
// registers its hook from its registration routine:
//
//     tables.run_end_export(RunEnd::id(), kRunEndExport);

#include <cstdint>
#include <string_view>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/session/registry.hpp"

namespace tarnel {

// The runs of one node: ends ascending and counted from the start of the
// first run, one value per run, and where the node's first row lies in them.
struct StoredRuns {
  ArrayRef ends;
  ArrayRef values;
  uint64_t offset = 0;
};

struct RunEndExportHook {
  std::string_view name;
  // The runs of `array`, a node of the hook's encoding.
  TarnelResult<StoredRuns> (*runs)(const ArrayRef& array);
};

// The registry's handle of a hook (a static table).
struct RunEndExportHookRef {
  const RunEndExportHook* hook = nullptr;
  void fmt_debug(DebugWriter& w) const { w.unit(hook->name); }
};

// The session part holding each encoding's hook. Copies share the registry.
struct RunEndExportSession {
  static constexpr std::string_view type_path = "tarnel_array::arrow::RunEndExportSession";

  Registry<RunEndExportHookRef> hooks;

  // RunEndExportSession { hooks: Registry({..}) }
  void fmt_debug(DebugWriter& w) const;
};

}  // namespace tarnel
