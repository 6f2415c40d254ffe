#pragma once
// The plug-in of the sequence encoding ("tarnel.sequence"): the metadata
// message `SequenceMetadata` (base and multiplier), no buffers, no children;
// and the one routine that registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/sequence/sequence.hpp"

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::sequence {

struct SequencePlugin {
  using Encoding = Sequence;
  static constexpr std::string_view name = "Sequence";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const SequenceData& data, const ArrayRef& array);
  // Checks the node (no buffers, no children, both values present and of the
  // node's type) and the invariants of a sequence.
  static TarnelResult<ArrayParts<Sequence>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                  std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                  const TarnelSession& session);
};

// The metadata bytes of a record: both fields, base first.
std::vector<uint8_t> encode_sequence_metadata(const SequenceData& data);

}  // namespace tarnel::sequence

// The family's entry points, which the list of families calls.
namespace tarnel {

// Adds the plug-in, the execute-parent kernels (compare under "tarnel.binary",
// filter under "tarnel.filter", take under "tarnel.dict") and the aggregate
// kernels (min_max, is_sorted).
void register_sequence(const EncodingTables& tables);

// Supplies `SessionPart::Sequence`: `register_sequence` into the whole session.
void add_sequence_session_parts(SessionAssembly& assembly);


}  // namespace tarnel
