// Chunks of a Variant type as one variant array: no value is copied, the
// core storages and the shredded children are chunked together.
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/executor/execute.hpp"

namespace tarnel {

namespace {

constexpr std::string_view kDisagree = "cannot canonicalize ChunkedArray<Variant>: chunks disagree on shredded presence";

}  // namespace

TarnelResult<ArrayRef> VariantArray::from_chunks(const std::vector<ArrayRef>& chunks, ExecutionCtx& ctx) {
  TN_ASSERT(!chunks.empty(), "variant chunks are not empty");
  // Every chunk is executed, and the core storage built, before the chunks'
  // shredded forms are compared: a chunk that fails reports its own error.
  std::vector<VariantArray> variants;
  std::vector<ArrayRef> cores;
  variants.reserve(chunks.size());
  cores.reserve(chunks.size());
  for (const ArrayRef& chunk : chunks) {
    TN_ASSIGN_OR_RETURN(ArrayRef executed, execute_until_canonical(chunk, ctx));
    std::optional<VariantArray> variant = from_array(std::move(executed));
    if (!variant) return TarnelError::other(fmt::format("Variant chunk executed to {}", chunk.encoding_id().as_str()));
    cores.push_back(variant->core_storage());
    variants.push_back(std::move(*variant));
  }
  DType core_dtype = cores.front().dtype();
  TN_ASSIGN_OR_RETURN(ArrayRef core, ChunkedArray::try_new(std::move(cores), std::move(core_dtype)));
  const bool first_has_shredded = static_cast<bool>(variants.front().shredded());
  std::vector<ArrayRef> typed;
  for (const VariantArray& variant : variants) {
    const ArrayRef& shredded = variant.shredded();
    if (static_cast<bool>(shredded) != first_has_shredded) return TarnelError::other(std::string(kDisagree));
    if (!shredded) continue;
    if (!typed.empty() && !(shredded.dtype() == typed.front().dtype())) {
      return TarnelError::other(fmt::format("cannot canonicalize ChunkedArray<Variant>: shredded dtype mismatch ({} vs {})",
                                            typed.front().dtype(), shredded.dtype()));
    }
    typed.push_back(shredded);
  }
  ArrayRef shredded;
  if (!typed.empty()) {
    DType typed_dtype = typed.front().dtype();
    TN_ASSIGN_OR_RETURN(shredded, ChunkedArray::try_new(std::move(typed), std::move(typed_dtype)));
  }
  return try_new(std::move(core), std::move(shredded));
}

}  // namespace tarnel
