// The take entry of primitive arrays: settles null and signed indices and the
// result's validity, then hands the gathering to the process's implementation.
#include <vector>

#include "arrays/primitive/primitive_take_gather.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive_cast.hpp"
#include "tarnel/array/arrays/primitive/primitive_take.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// The indices as the unsigned type of their width, with null positions set
// to 0 (their rows come out null). A negative valid index cannot be a
// position: the same error as casting it to the unsigned type.
TarnelResult<PrimitiveArray> unsigned_indices(const PrimitiveArray& indices, const Mask& valid) {
  const PType from = indices.ptype();
  const PType to = ptype_to_unsigned(from);
  const MaskValues* partial = valid.values();
  if (ptype_is_signed_int(from)) {
    TarnelResult<void> checked = match_each_integer_ptype(from, [&]<class I>() -> TarnelResult<void> {
      const std::span<const I> idx = indices.as_slice<I>();
      auto negative = [&](uint64_t p) { return idx[p] < I{0}; };
      bool any = false;
      if (partial == nullptr) {
        for (uint64_t p = 0; p < idx.size() && !any; ++p) any = negative(p);
      } else {
        for (const uint64_t p : partial->bit_buffer().set_indices()) {
          if (negative(p)) {
            any = true;
            break;
          }
        }
      }
      if (!any) return ok();
      return cast_reinterpret_range_error(from, to);
    });
    TN_TRY(std::move(checked));
  }
  if (partial == nullptr) return from == to ? indices : indices.reinterpret_cast_(to);
  return match_each_unsigned_integer_ptype(to, [&]<class U>() -> TarnelResult<PrimitiveArray> {
    const std::span<const U> bits = take_detail::value_bits<U>(indices);
    BufferMut<U> filled = BufferMut<U>::zeroed(bits.size());
    for (const uint64_t p : partial->bit_buffer().set_indices()) filled[p] = bits[p];
    return PrimitiveArray::from_buffer_mut(std::move(filled), Validity::non_nullable());
  });
}

}  // namespace

TarnelResult<ArrayRef> PrimitiveArray::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  if (!indices.dtype().is_primitive()) {
    return TarnelError::other(fmt::format("Invalid indices dtype: {}", indices.dtype()));
  }
  const uint64_t n = indices.len();
  TN_ASSIGN_OR_RETURN(Validity index_validity, indices.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, index_validity.to_logical(n, ctx));
  if (valid.all_false()) return ConstantArray::make(Scalar::null(array_.dtype().as_nullable()), n);
  TN_ASSIGN_OR_RETURN(PrimitiveArray executed, to_primitive(indices, ctx));
  if (!ptype_is_int(executed.ptype())) {
    return TarnelError::other(fmt::format("Unsupported ptype {}", executed.ptype()));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray positions, unsigned_indices(executed, valid));
  TN_ASSIGN_OR_RETURN(Validity taken, validity().take(executed.array(), ctx));
  TN_ASSIGN_OR_RETURN(Validity result_validity, Validity::and_(std::move(taken), std::move(index_validity)));
  return primitive_take_kernel().take(*this, positions, std::move(result_validity));
}

}  // namespace tarnel
