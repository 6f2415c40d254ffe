#pragma once
// The plug-in of the sparse encoding ("tarnel.sparse"): the metadata message
// `SparseMetadata` (the patches' description), one buffer "fill_value" (the
// fill value's scalar message) and two children (indices, values); and the
// one routine that registers the encoding.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/proto/schema.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

class EncodingTables;

// Field 1 is always written; absent on reading, every field of the patches
// takes its default.
struct SparseMetadata {
  std::optional<PatchesMetadata> patches{};
  TARNEL_PROTO_MESSAGE(SparseMetadata);
};

struct SparsePlugin {
  using Encoding = Sparse;
  static constexpr std::string_view name = "Sparse";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const SparseData& data, const ArrayRef& array);
  // The fill value from the one buffer, then the indices as non-nullable
  // unsigned integers of the metadata's type and the values as the node's
  // type. The indices are read once with the reader's session: they must
  // rise strictly and lie inside the rows.
  static TarnelResult<ArrayParts<Sparse>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                const TarnelSession& session);
};

// Adds the plug-in, the execute-parent kernels (between, compare, fill-null,
// filter, slice, take) and the aggregate kernels (is_constant, sum, min_max,
// null_count, nan_count).
void register_sparse(const EncodingTables& tables);

// Supplies `SessionPart::Sparse`: `register_sparse` into the whole session.
void add_sparse_session_parts(SessionAssembly& assembly);

}  // namespace tarnel
