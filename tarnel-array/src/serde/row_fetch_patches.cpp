#include "tarnel/array/serde/row_fetch_patches.hpp"

#include <numeric>

#include <fmt/format.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel::row_fetch {

namespace {

TarnelResult<DType> unsigned_dtype(int32_t code, std::string_view what) {
  if (code < 0 || code > static_cast<int32_t>(PType::U64)) {
    return TarnelError::other(fmt::format("Patch {} must be unsigned integers, got type code {}", what, code));
  }
  return DType::primitive(static_cast<PType>(code), Nullability::NonNullable);
}

}  // namespace

TarnelResult<ChildFetch> patch_child(const PatchesMetadata& meta, const DType& values_dtype, PatchChild which) {
  std::vector<uint64_t> every(meta.len);
  std::iota(every.begin(), every.end(), uint64_t{0});
  switch (which) {
    case PatchChild::Indices: {
      TN_ASSIGN_OR_RETURN(DType dtype, unsigned_dtype(meta.indices_ptype, "indices"));
      return ChildFetch{std::move(dtype), meta.len, std::move(every)};
    }
    case PatchChild::Values:
      return ChildFetch{values_dtype, meta.len, std::move(every)};
    case PatchChild::ChunkOffsets: {
      if (!meta.chunk_offsets_ptype) return TarnelError::other("Patches without chunk offsets have no such child");
      TN_ASSIGN_OR_RETURN(DType dtype, unsigned_dtype(*meta.chunk_offsets_ptype, "chunk offsets"));
      // The patches of the rows are renumbered and keep no chunk offsets.
      return ChildFetch{std::move(dtype), meta.chunk_offsets_len.value_or(0), {}};
    }
  }
  return TarnelError::other("No such patch child");
}

TarnelResult<RowPatches> patches_of_rows(const RowFetchInput& node, const PatchesMetadata& meta,
                                         const ArrayRef& indices, const ArrayRef& values) {
  if (node.session == nullptr) return TarnelError::other("Patches of fetched rows need a session");
  if (indices.len() != meta.len || values.len() != meta.len) {
    return TarnelError::other(fmt::format("Fetched {} patch indices and {} values, expected {}", indices.len(),
                                          values.len(), meta.len));
  }
  RowPatches out;
  if (meta.len == 0 || node.rows.empty()) return out;
  ExecutionCtx ctx(*node.session);
  // Plain indices are checked whole (sorted, within the node) as patches are built.
  TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(indices, ctx));
  TN_ASSIGN_OR_RETURN(Patches patches, Patches::try_new(node.len, meta.offset, std::move(plain).into_array(), values));
  const ArrayRef rows =
      PrimitiveArray::from_values(node.rows, Validity::non_nullable()).into_array();
  TN_ASSIGN_OR_RETURN(std::optional<Patches> kept, patches.take(rows, ctx));
  if (!kept) return out;
  TN_ASSIGN_OR_RETURN(out.metadata, kept->to_metadata(node.rows.size(), kept->dtype()));
  out.children = {kept->indices(), kept->values()};
  return out;
}

}  // namespace tarnel::row_fetch
