#pragma once
// The plug-in of the run-end encoding ("tarnel.runend"): the metadata message
// `RunEndMetadata` (ends type, number of runs, offset), no buffers, two
// children (ends, values); and the one routine that registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/runend/runend.hpp"

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::runend {

struct RunEndPlugin {
  using Encoding = RunEnd;
  static constexpr std::string_view name = "RunEnd";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const RunEndData& data, const ArrayRef& array);
  // Asks for the ends as non-nullable integers of the metadata's type and
  // the values as the node's type, both with `num_runs` entries; the
  // encoding's checks then run on the parts.
  static TarnelResult<ArrayParts<RunEnd>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                const TarnelSession& session);
};

// The metadata bytes of an array: fields of value 0 are left out.
std::vector<uint8_t> encode_runend_metadata(const RunEndArray& array);

}  // namespace tarnel::runend

// The family's entry points, which the list of families calls.
namespace tarnel {

// Adds the plug-in, the execute-parent kernels (compare under "tarnel.binary",
// filter under "tarnel.filter", take and take-from under "tarnel.dict") and
// the aggregate kernels (min_max, is_constant, is_sorted).
void register_runend(const EncodingTables& tables);

// Supplies `SessionPart::RunEnd`: `register_runend` into the whole session.
void add_runend_session_parts(SessionAssembly& assembly);


}  // namespace tarnel
