// Appending primitive arrays to a builder: the values in one piece, then the
// rows' validity as a mask.
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

TarnelResult<void> Primitive::append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                                ExecutionCtx& ctx) {
  return match_each_ptype(data.ptype, [&]<class T>() -> TarnelResult<void> {
    PrimitiveBuilder<T>* typed = builder_as<PrimitiveBuilder<T>>(builder);
    if (typed == nullptr) return TarnelError::other("append_to_builder for Primitive requires a matching PrimitiveBuilder");
    typed->reserve(array.len());
    typed->append_value_slice(PrimitiveArray::as_slice<T>(data).first(array.len()));
    const Validity validity = tarnel_expect(array.validity(), "validity_mask");
    TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(array.len(), ctx));
    typed->validity().append_validity_mask(valid);
    return ok();
  });
}

}  // namespace tarnel
