// The dictionary builder of primitive values.
#include <string>

#include "fixed_width_dict_builder.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"

namespace tarnel::dict_detail {

namespace {

// Plugs primitive arrays into the fixed-width builder, which calls `read` for the rows of a chunk
// and `values` for the finished entries.
template <class T>
struct PrimitiveColumn {
  using Value = T;
  Nullability column_nullability;

  TarnelResult<FixedWidthRows<T>> read(const ArrayRef& array, ExecutionCtx& ctx) const {
    TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(array, ctx));
    // Chunks of one column share a type; another type cannot join this dictionary.
    if (primitive.ptype() != ptype_of<T>) {
      // Returned before the builder looks at a row, so a refused chunk adds no entries.
      return TarnelError::mismatched_types(std::string(ptype_name(ptype_of<T>)),
                                           std::string(ptype_name(primitive.ptype())));
    }
    TN_ASSIGN_OR_RETURN(Mask valid, primitive.validity().to_logical(primitive.len(), ctx));
    const std::span<const T> values = primitive.as_slice<T>();
    // The array goes along as owner because `values` points into its memory and `primitive` ends
    // with this call.
    return FixedWidthRows<T>{primitive.array(), values, std::move(valid)};
  }

  // A null entry arrives here as a zero in `values`; `validity` is what tells it from a real zero.
  ArrayRef values(BufferMut<T> values, Validity validity) const {
    return PrimitiveArray::from_buffer_mut(std::move(values), std::move(validity)).into_array();
  }

  Nullability nullability() const { return column_nullability; }
};

}  // namespace

std::unique_ptr<DictBuilder> new_primitive_dict_builder(PType ptype, Nullability nullability, DictLimits limits) {
  return match_each_ptype(ptype, [&]<class T>() {
    return new_fixed_width_dict_builder(PrimitiveColumn<T>{nullability}, limits);
  });
}

}  // namespace tarnel::dict_detail
