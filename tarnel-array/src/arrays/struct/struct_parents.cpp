// A slice of a struct array is a struct of sliced fields (a filter of one
// moves into the fields through the filter encoding's own rule).
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"

namespace tarnel {

namespace {

TarnelResult<std::optional<ArrayRef>> slice_struct(const ArrayRef& child, uint64_t start, uint64_t end) {
  const StructArray st = *StructArray::from_array(child);
  std::vector<ArrayRef> fields;
  fields.reserve(st.nfields());
  for (const ArrayRef& field : st.fields()) {
    TN_ASSIGN_OR_RETURN(ArrayRef sliced, field.slice(start, end));
    fields.push_back(std::move(sliced));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, slice_validity(st.validity(), start, end));
  return std::optional<ArrayRef>(
      StructArray::new_unchecked_with_fields(std::move(fields), st.struct_fields(), end - start, std::move(validity)));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Struct::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                            size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_struct);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
