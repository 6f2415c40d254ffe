// Some rows of a sequence node: nothing to read, each row's value follows
// from the base and the multiplier. The rows come back as their values.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "sequence_registration.hpp"
#include "tarnel/sequence/sequence_compute.hpp"
#include "tarnel/sequence/sequence_plugin.hpp"

namespace tarnel::sequence {

namespace {

TarnelResult<DType> no_child(const DType&, size_t index) {
  return TarnelError::other(fmt::format("A sequence node has no child {}", index));
}

TarnelResult<RowFetchParts> sequence_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  if (node.session == nullptr) return TarnelError::other("A sequence node is cut with a session");
  // The plug-in's own checks: a last value that overflows is an error here.
  TN_ASSIGN_OR_RETURN(ArrayRef whole, array_plugin<SequencePlugin>().deserialize(
                                          node.dtype, node.len, node.metadata, fetched, ArrayChildrenVec({}),
                                          *node.session));
  const ArrayRef rows =
      PrimitiveArray::from_values<uint64_t>(node.rows, Validity::non_nullable()).into_array();
  ExecutionCtx ctx(*node.session);
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> taken, sequence_take(whole, rows, ctx));
  if (!taken) return TarnelError::other("A sequence node rebuilt as another encoding");
  return RowFetchParts::of_array(std::move(*taken));
}

constexpr RowFetchHook kSequenceRowFetch{"Sequence", no_child, row_fetch::no_buffers, sequence_cut};

}  // namespace

void register_sequence_row_fetch(const EncodingTables& tables) { tables.row_fetch(Sequence::id(), kSequenceRowFetch); }

}  // namespace tarnel::sequence
