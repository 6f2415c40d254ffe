// Execution of a sparse array: the indices rebased to offset 0, the children
// brought into shape one request at a time, then the expansion by type.
#include <fmt/format.h>

#include <tarnel/array/array/adapter_impl.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/arrays/extension/extension.hpp>
#include <tarnel/array/arrays/null/null.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/ext_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/error/stop.hpp>

#include "canonical/sparse_expand.hpp"
#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

namespace {

// Turns a sparse array into the canonical array of its type, in steps driven by `Sparse::execute`.
// A call first folds a non-zero offset into the indices, then either returns a request to bring
// one child slot into shape or, once the children are ready, checks the patches and dispatches on
// the logical type. Extension columns re-enter that dispatch with their storage type, so nested
// extensions unwrap one level at a time. The two predicates here serve both as the test of a child
// and as the goal passed along with its slot request.
bool is_primitive_array(const ArrayRef& array) { return array.is<Primitive>(); }
bool is_canonical_array(const ArrayRef& array) { return array.is_canonical(); }

// The same rows with stored indices minus the offset, computed lazily.
TarnelResult<ArrayRef> rebased(const SparseArray& sparse, const Patches& patches) {
  // Both operands of the subtraction need one type, so the 64-bit offset is cast to the type of
  // the indices; a failed cast is returned as an error.
  TN_ASSIGN_OR_RETURN(Scalar offset, Scalar::from_u64(patches.offset()).cast(patches.indices().dtype()));
  TN_ASSIGN_OR_RETURN(ArrayRef indices, binary_array(patches.indices(),
                                                     ConstantArray::make(std::move(offset), patches.num_patches()),
                                                     Operator::Sub));
  // The offset becomes 0 because the subtraction already accounts for it; keeping the old one
  // would subtract it twice. Length and values stay as they were.
  const Patches moved =
      Patches::from_parts_unchecked(patches.array_len(), 0, std::move(indices), patches.values(), std::nullopt,
                                    std::nullopt);
  return SparseArray::from_patches_unchecked(moved, sparse.fill_value());
}

// An extension column is the expansion of its storage, wrapped again.
TarnelResult<ArrayRef> expand_extension(const Patches& patches, const Scalar& fill, const DType& dtype, uint64_t len,
                                        ExecutionCtx& ctx) {
  const ExtDTypeRef& ext = dtype.as_extension();
  const DType storage_dtype = ext->storage_dtype();
  TN_ASSIGN_OR_RETURN(ExtensionArray values, to_extension(patches.values(), ctx));
  ArrayRef storage_values = values.storage();
  // A null fill has no storage value to unwrap, so it becomes a null of the storage type.
  Scalar storage_fill = fill.is_null() ? Scalar::null(storage_dtype) : fill.as_extension().to_storage_scalar();
  const Patches storage_patches = Patches::from_parts_unchecked(len, 0, patches.indices(), std::move(storage_values),
                                                                std::nullopt, std::nullopt);
  TN_ASSIGN_OR_RETURN(ArrayRef storage,
                      sparse_detail::canonicalize_sparse(storage_patches, storage_fill, storage_dtype, len, ctx));
  return ExtensionArray::try_new(ext, std::move(storage));
}

}  // namespace

namespace sparse_detail {

TarnelResult<ArrayRef> canonicalize_sparse(const Patches& patches, const Scalar& fill, const DType& dtype,
                                           uint64_t len, ExecutionCtx& ctx) {
  switch (dtype.kind()) {
    case DTypeKind::Null:
      // Every row of this type is null, so the patches add nothing and only the length matters; a
      // non-null fill stops the program.
      if (!fill.is_null()) tarnel_expect_failed("assertion failed: fill_value.is_null()");
      return NullArray::make(len);
    case DTypeKind::Bool:
    case DTypeKind::Primitive:
    case DTypeKind::Decimal: return expand_by_patching(patches, fill, dtype, len, ctx);
    case DTypeKind::Utf8:
    case DTypeKind::Binary: return expand_varbinview(patches, fill, dtype, len, ctx);
    case DTypeKind::List: return expand_list(patches, fill, dtype, len, ctx);
    case DTypeKind::FixedSizeList: return expand_by_appending(patches, fill, dtype, len, ctx);
    // Only the struct itself is canonical afterwards: its fields come back as sparse arrays, not
    // expanded.
    case DTypeKind::Struct: return expand_struct(patches, fill, dtype, len, ctx);
    case DTypeKind::Extension: return expand_extension(patches, fill, dtype, len, ctx);
    case DTypeKind::Variant: return TarnelError::other("Sparse canonicalization does not support Variant");
    case DTypeKind::Union: return TarnelError::other("Sparse canonicalization does not support Union");
  }
  return TarnelError::other(fmt::format("Sparse canonicalization does not support {}", dtype));
}

}  // namespace sparse_detail

TarnelResult<ExecutionStep> Sparse::execute(ArrayRef array, ExecutionCtx& ctx) {
  std::optional<SparseArray> sparse = SparseArray::from_array(std::move(array));
  if (!sparse) array_detail::execute_downcast_failed();
  Patches patches = sparse->patches();
  // Stored indices 12 and 15 with offset 10 name rows 2 and 5. This comes before the slot requests
  // because the subtraction is lazy: the new indices are not primitive yet, and the request for
  // slot 0 is what gets them computed.
  if (patches.offset() != 0) {
    TN_ASSIGN_OR_RETURN(ArrayRef moved, rebased(*sparse, patches));
    sparse = SparseArray::from_array(std::move(moved));
    // `patches` still describes the array before the rebase, so it is read again.
    patches = sparse->patches();
  }
  if (!is_primitive_array(patches.indices())) {
    // The request carries the array as it stands now, rebased included, so the offset is already 0
    // when execution resumes on it.
    return ExecutionStep::execute_slot(std::move(*sparse).into_array(), 0, &is_primitive_array);
  }
  if (!is_canonical_array(patches.values())) {
    return ExecutionStep::execute_slot(std::move(*sparse).into_array(), 1, &is_canonical_array);
  }
  // Chunk offsets are optional, and an array rebased above has none.
  if (patches.chunk_offsets() && !is_primitive_array(*patches.chunk_offsets())) {
    return ExecutionStep::execute_slot(std::move(*sparse).into_array(), 2, &is_primitive_array);
  }
  // The indices are plain now: the checks of plain indices run once more
  // before any row is written from them.
  TN_ASSIGN_OR_RETURN(Patches checked, Patches::try_new(sparse->len(), 0, patches.indices(), patches.values()));
  // The expansion gets `checked`, not `patches`, since the expanders write rows by index without a
  // bounds test of their own.
  TN_ASSIGN_OR_RETURN(ArrayRef expanded, sparse_detail::canonicalize_sparse(checked, sparse->fill_value(),
                                                                             sparse->array().dtype(), sparse->len(),
                                                                             ctx));
  return ExecutionStep::finished(std::move(expanded));
}

}  // namespace tarnel
