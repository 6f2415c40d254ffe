/*
 * Zips two list view arrays by joining both sides' elements in one chunked array and picking an
 * offset, a size and a validity bit per row from the mask, so elements are never gathered list by
 * list. The registered kernel enters through ListViewZip, which forwards to listview_zip. The
 * length of the true side's elements is the shift applied to the false side's offsets, so the
 * order in which the sides are joined matters. Inputs that are not both list views, and masks that
 * pick a single side, give an empty optional in place of an array.
 */
#include "tarnel/array/arrays/listview/listview_zip.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive_zip.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"
#include "tarnel/array/validity/mask_execute.hpp"

namespace tarnel {

namespace {

// An offsets or sizes child as u64 values.
TarnelResult<PrimitiveArray> as_u64(const ArrayRef& array, ExecutionCtx& ctx) {
  // One common type lets the shift and the row selection work on plain u64 slices whatever integer
  // widths the two sides store.
  TN_ASSIGN_OR_RETURN(ArrayRef cast,
                      cast_to(array, DType::primitive(PType::U64, Nullability::NonNullable), &ctx.session()));
  return to_primitive(std::move(cast), ctx);
}

// A chunked side gives its chunks, so the result stays one level deep.
void append_chunks(const ArrayRef& elements, std::vector<ArrayRef>& chunks) {
  // Only the outer chunked layer is opened; elements in another form go in whole as one chunk.
  if (std::optional<ChunkedArray> chunked = ChunkedArray::from_array(elements)) {
    for (ArrayRef& chunk : chunked->chunks()) chunks.push_back(std::move(chunk));
  } else {
    chunks.push_back(elements);
  }
}

// The rows' validity, resolved now rather than left as a lazy zip: the two
// validities as masks, each row taking its side's bit. Only equal uniform
// forms keep their form; NonNullable beside AllValid gives AllValid.
TarnelResult<Validity> zip_validity_masks(const Validity& if_true, const Validity& if_false, const Mask& mask,
                                          ExecutionCtx& ctx) {
  // Two array validities also have equal kinds but may differ in content, so they are excluded
  // here and merged as masks.
  if (if_true.kind() == if_false.kind() && !if_true.is_array()) return if_true;
  const uint64_t len = mask.len();
  TN_ASSIGN_OR_RETURN(Mask true_rows, if_true.to_logical(len, ctx));
  TN_ASSIGN_OR_RETURN(Mask false_rows, if_false.to_logical(len, ctx));
  // With true rows 1,0,1, false rows 0,1,1 and mask 1,1,0, the halves are 1,0,0 and 0,0,1, which
  // join to 1,0,1. The halves cannot both set a bit, since a row is either in the mask or in its
  // complement.
  Mask combined = (std::move(true_rows) & mask) | (std::move(false_rows) & ~mask);
  // Decided by the inputs and not by the resulting bits: one nullable side makes the result
  // nullable even when no row turns out null.
  const bool nullable = if_true.nullability() == Nullability::Nullable || if_false.nullability() == Nullability::Nullable;
  return Validity::from_mask(std::move(combined), nullable ? Nullability::Nullable : Nullability::NonNullable);
}

struct ListViewZip {
  using Encoding = ListView;
  static constexpr std::string_view name = "ListView";
  static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx& ctx) {
    return listview_zip(if_true, if_false, mask, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> listview_zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx& ctx) {
  std::optional<ListViewArray> t = ListViewArray::from_array(if_true);
  std::optional<ListViewArray> f = ListViewArray::from_array(if_false);
  if (!t || !f) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Mask selection, execute_mask_nullable(mask, ctx));
  // A one-sided mask needs no joined elements, so it is turned down before any cast or chunk is
  // made.
  if (selection.all_true() || selection.all_false()) return std::optional<ArrayRef>();
  TN_ASSERT(t->len() == f->len() && t->len() == selection.len(), "zip inputs and mask have one length");

  // Chunks of one array must share a type, so both sides' elements are cast to the element type of
  // the zip's result.
  TN_ASSIGN_OR_RETURN(DType dtype, zip_return_dtype(if_true.dtype(), if_false.dtype()));
  const DType& element = dtype.element_type();
  TN_ASSIGN_OR_RETURN(ArrayRef t_elements, cast_to(t->elements(), element, &ctx.session()));
  TN_ASSIGN_OR_RETURN(ArrayRef f_elements, cast_to(f->elements(), element, &ctx.session()));
  // This shift is right only while the true side's chunks are appended first.
  const uint64_t base = t_elements.len();
  std::vector<ArrayRef> chunks;
  chunks.reserve(2);
  append_chunks(t_elements, chunks);
  append_chunks(f_elements, chunks);
  TN_ASSIGN_OR_RETURN(ArrayRef elements, ChunkedArray::try_new(std::move(chunks), element));

  TN_ASSIGN_OR_RETURN(PrimitiveArray t_offsets, as_u64(t->offsets(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray t_sizes, as_u64(t->sizes(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray f_offsets, as_u64(f->offsets(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray f_sizes, as_u64(f->sizes(), ctx));
  // if_false's rows address its elements after if_true's.
  BufferMut<uint64_t> shifted = BufferMut<uint64_t>::with_capacity(f_offsets.len());
  // If the true side has 4 elements, a false-side offset of 2 becomes 6. Rows the mask will not
  // pick are shifted as well, which keeps positions aligned with the mask. Sizes count from a
  // row's own start and need no shift.
  for (uint64_t offset : f_offsets.as_slice<uint64_t>().first(f_offsets.len())) shifted.push(base + offset);
  BufferMut<uint64_t> offsets =
      zip_values<uint64_t>(t_offsets.as_slice<uint64_t>().first(t->len()), shifted.as_slice(), selection);
  BufferMut<uint64_t> sizes = zip_values<uint64_t>(t_sizes.as_slice<uint64_t>().first(t->len()),
                                                   f_sizes.as_slice<uint64_t>().first(f->len()), selection);

  TN_ASSIGN_OR_RETURN(Validity true_validity, if_true.validity());
  TN_ASSIGN_OR_RETURN(Validity false_validity, if_false.validity());
  TN_ASSIGN_OR_RETURN(Validity validity, zip_validity_masks(true_validity, false_validity, selection, ctx));
  // No claim that rows lie back to back is passed on: neighbouring rows can come from different
  // sides, and the elements of unpicked rows stay in the chunks.
  TN_ASSIGN_OR_RETURN(
      ListViewArray zipped,
      ListViewArray::try_new(std::move(elements),
                             PrimitiveArray::from_buffer_mut_non_nullable_u64(std::move(offsets)).into_array(),
                             PrimitiveArray::from_buffer_mut_non_nullable_u64(std::move(sizes)).into_array(),
                             std::move(validity), ctx));
  return std::optional<ArrayRef>(std::move(zipped).into_array());
}

void register_listview_zip(const EncodingTables& tables) {
  tables.execute_parent(ZipFn::id(), ListView::id(),
                        registered_execute_parent_kernel<ListView, ZipExecuteAdaptor<ListViewZip>>());
}

}  // namespace tarnel
