// One row of an ALP array without decoding the array: the patch value when
// the row is patched, else the row's integer decoded exactly as the whole
// array's decode does it, so both give the same bits.
#include <fmt/format.h>

#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar/scalar.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_math.hpp"

namespace tarnel::alp {

namespace {

template <class T>
TarnelResult<Scalar> decode_scalar(const Scalar& integer, Exponents exponents, Nullability nullability) {
  constexpr size_t table = AlpFloat<T>::kPow10.size();
  if (exponents.e >= table || exponents.f >= table) {
    return TarnelError::other(fmt::format("ALP exponents e {} f {} outside the tables", exponents.e, exponents.f));
  }
  const std::optional<PValue> value = integer.as_primitive().pvalue();
  if (!value) return TarnelError::other("invalid ALPInt: the encoded row is null");
  TN_ASSIGN_OR_RETURN(AlpInt<T> n, value->cast<AlpInt<T>>());
  return Scalar::primitive(PValue(alp_decode_value<T>(n, exponents.e, exponents.f)), ptype_of<T>, nullability);
}

}  // namespace

TarnelResult<Scalar> ALP::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  if (const std::optional<Patches> patches = ALPArray::patches(array)) {
    TN_ASSIGN_OR_RETURN(std::optional<Scalar> patched, patches->get_patched(index, ctx));
    if (patched) return patched->cast(array.dtype());
  }
  TN_ASSIGN_OR_RETURN(Scalar integer, ALPArray::encoded(array).scalar_at(index, ctx));
  const Nullability nullability = array.dtype().nullability();
  switch (array.dtype().as_ptype()) {
    case PType::F32: return decode_scalar<float>(integer, data.exponents, nullability);
    case PType::F64: return decode_scalar<double>(integer, data.exponents, nullability);
    default: return TarnelError::other(fmt::format("ALP can only encode f32 and f64, got {}", array.dtype().as_ptype()));
  }
}

}  // namespace tarnel::alp
