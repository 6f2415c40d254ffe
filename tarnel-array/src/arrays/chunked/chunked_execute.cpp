// Execution of chunked arrays: flat types are appended chunk by chunk into
// the executor's builder; nested types are assembled into their canonical
// form over chunked children, without copying the nested data.
#include "chunked_internal.hpp"

#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/memory/memory_session.hpp"
#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

namespace {

TarnelResult<ArrayRef> concat_structs(const ChunkedArray& chunked, ExecutionCtx& ctx) {
  std::vector<StructArray> structs;
  structs.reserve(chunked.nchunks());
  for (size_t i = 0; i < chunked.nchunks(); ++i) {
    TN_ASSIGN_OR_RETURN(StructArray s, to_struct(chunked.chunk(i), ctx));
    structs.push_back(std::move(s));
  }
  const DType& reference = structs.front().array().dtype();
  const StructFields& fields = reference.as_struct_fields();
  std::vector<std::vector<ArrayRef>> columns(fields.size());
  std::vector<std::pair<Validity, uint64_t>> validities;
  uint64_t len = 0;
  for (const StructArray& s : structs) {
    if (!(s.array().dtype() == reference)) {
      return TarnelError::other(fmt::format("cannot concatenate struct arrays with differing dtypes: {}, {}", reference,
                                            s.array().dtype()));
    }
    for (size_t f = 0; f < fields.size(); ++f) columns[f].push_back(s.field(f));
    TN_ASSIGN_OR_RETURN(Validity v, s.array().validity());
    validities.emplace_back(std::move(v), s.len());
    len += s.len();
  }
  std::vector<ArrayRef> field_arrays;
  field_arrays.reserve(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) {
    DType dtype = tarnel_expect(fields.dtypes()[f].value(), "field DType must be valid");
    field_arrays.push_back(ChunkedArray::new_unchecked(std::move(columns[f]), std::move(dtype)));
  }
  Validity validity = *Validity::from_chunks(std::move(validities));
  return StructArray::new_unchecked_with_fields_vec(std::move(field_arrays), fields, len, std::move(validity));
}

// The u64 values of a list view's offsets or sizes.
TarnelResult<PrimitiveArray> as_u64(const ArrayRef& values, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef wide, values.cast(DType::primitive(PType::U64, Nullability::NonNullable)));
  return to_primitive(std::move(wide), ctx);
}

// One list view over the chunks' elements as a chunked array: each chunk is
// made exact (its lists back to back from its first element), so only the
// offsets, moved up by the elements of the chunks before, are written anew.
// Both are allocated before any chunk is read: chunks of constant lists claim
// any number of rows with no bytes behind them.
TarnelResult<ArrayRef> concat_lists(const ChunkedArray& chunked, ExecutionCtx& ctx) {
  const uint64_t total = chunked.array().len();
  TN_ASSIGN_OR_RETURN(Validity validity, chunked.array().validity());
  TN_ASSIGN_OR_RETURN(HostAllocation offsets_memory, allocate_typed<uint64_t>(ctx.session(), total));
  TN_ASSIGN_OR_RETURN(HostAllocation sizes_memory, allocate_typed<uint64_t>(ctx.session(), total));
  TN_ASSIGN_OR_RETURN(std::span<uint64_t> offsets, offsets_memory.as_typed_mut<uint64_t>());
  TN_ASSIGN_OR_RETURN(std::span<uint64_t> sizes, sizes_memory.as_typed_mut<uint64_t>());
  std::vector<ArrayRef> elements;
  elements.reserve(chunked.nchunks());
  uint64_t written = 0;
  uint64_t base = 0;
  for (size_t i = 0; i < chunked.nchunks(); ++i) {
    TN_ASSIGN_OR_RETURN(ListViewArray view, ListViewArray::execute(chunked.chunk(i), ctx));
    TN_ASSIGN_OR_RETURN(view, view.rebuild(ListViewRebuildMode::MakeExact, ctx));
    TN_ASSIGN_OR_RETURN(PrimitiveArray chunk_offsets, as_u64(view.offsets(), ctx));
    TN_ASSIGN_OR_RETURN(PrimitiveArray chunk_sizes, as_u64(view.sizes(), ctx));
    const std::span<const uint64_t> o = chunk_offsets.as_slice<uint64_t>();
    const std::span<const uint64_t> s = chunk_sizes.as_slice<uint64_t>();
    for (size_t k = 0; k < o.size() && k < s.size() && written < total; ++k, ++written) {
      offsets[written] = base + o[k];
      sizes[written] = s[k];
    }
    base += view.elements().len();
    elements.push_back(view.elements());
  }
  // Memory that is not written is not handed on.
  if (written != total) {
    return TarnelError::other(fmt::format("chunked lists of {} rows gave {} offsets", total, written));
  }
  ArrayRef all = ChunkedArray::new_unchecked(std::move(elements), chunked.dtype().element_type());
  const auto frozen = [](HostAllocation memory) {
    return PrimitiveArray::from_buffer(Buffer<uint64_t>::from_byte_buffer(std::move(memory).freeze()),
                                       Validity::non_nullable())
        .into_array();
  };
  return ListViewArray::new_unchecked(std::move(all), frozen(std::move(offsets_memory)), frozen(std::move(sizes_memory)),
                                      std::move(validity), true)
      .into_array();
}

// Fixed-size lists need no offsets: their elements are chunked as they are.
TarnelResult<ArrayRef> concat_fixed_size_lists(const ChunkedArray& chunked, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, chunked.array().validity());
  std::vector<ArrayRef> elements;
  elements.reserve(chunked.nchunks());
  for (size_t i = 0; i < chunked.nchunks(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayRef chunk, execute_until_canonical(chunked.chunk(i), ctx));
    elements.push_back(FixedSizeListArray::elements(chunk));
  }
  const DType& dtype = chunked.dtype();
  TN_ASSIGN_OR_RETURN(ArrayRef all, ChunkedArray::try_new(std::move(elements), dtype.element_type()));
  return FixedSizeListArray::try_new(std::move(all), dtype.list_size(), std::move(validity), chunked.array().len());
}

// Nested types become one canonical array whose children are chunked.
TarnelResult<ArrayRef> canonicalize(const ChunkedArray& chunked, ExecutionCtx& ctx) {
  const DType& dtype = chunked.dtype();
  if (chunked.nchunks() == 0) {
    if (dtype.is_variant()) return VariantArray::try_new(chunked.array());
    return chunked_detail::empty_canonical(dtype);
  }
  if (chunked.nchunks() == 1) return execute_until_canonical(chunked.chunk(0), ctx);
  switch (dtype.kind()) {
    case DTypeKind::Struct:
      return concat_structs(chunked, ctx);
    case DTypeKind::Variant:
      return VariantArray::from_chunks(chunked.chunks(), ctx);
    case DTypeKind::List:
      return concat_lists(chunked, ctx);
    case DTypeKind::FixedSizeList:
      return concat_fixed_size_lists(chunked, ctx);
    default:
      return TarnelError::not_implemented("ChunkedArray::canonicalize", dtype.to_string());
  }
}


}  // namespace

namespace chunked_detail {

bool assembled_over_chunks(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::List:
    case DTypeKind::FixedSizeList:
    case DTypeKind::Struct:
    case DTypeKind::Variant:
      return true;
    default:
      return false;
  }
}

}  // namespace chunked_detail

TarnelResult<ExecutionStep> Chunked::execute(ArrayRef array, ExecutionCtx& ctx) {
  if (chunked_detail::assembled_over_chunks(array.dtype())) {
    TN_ASSIGN_OR_RETURN(ArrayRef canonical, canonicalize(*ChunkedArray::from_array(array), ctx));
    return ExecutionStep::finished(std::move(canonical));
  }
  const ChunkedData& data = array.data<Chunked>();
  const uint64_t slot = data.next_builder_slot == 0 ? 1 : data.next_builder_slot;
  if (slot >= array.slots().size()) {
    TN_ASSIGN_OR_RETURN(ArrayRef empty, chunked_detail::empty_canonical(array.dtype()));
    return ExecutionStep::finished(std::move(empty));
  }
  // The cursor moves in place on a handle that nobody else holds, else on a copy.
  if (array.is_unique()) {
    const_cast<ChunkedData&>(data).next_builder_slot = slot + 1;
  } else {
    ChunkedData advanced = data;
    advanced.next_builder_slot = slot + 1;
    array = VTableAdapter<Chunked>::wrap(
        ArrayParts<Chunked>{std::move(advanced), array.dtype(), array.len(), array.slots(), array.encoding_id()},
        array.record().stats_ref());
  }
  return ExecutionStep::append_slot(std::move(array), slot);
}

}  // namespace tarnel
