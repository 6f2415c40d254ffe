// Constancy of a bit-packed array: width 0 without patches is all zeros and
// needs no unpacking; otherwise the blocks are unpacked once, with their
// patches and validity.
#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "bitpacked_registration.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

namespace {

// "BitPackedIsConstantKernel"
TarnelResult<std::optional<Scalar>> bitpacked_is_constant(const AggregateFnRef& function, const ArrayRef& array,
                                                          ExecutionCtx& ctx) {
  const std::optional<BitPackedArray> view = BitPackedArray::from_array(array);
  if (!(function.id() == IsConstantAggregate::id()) || !view) return std::optional<Scalar>();
  bool constant = false;
  TN_ASSIGN_OR_RETURN(Validity validity, view->validity());
  if (view->bit_width() == 0 && !view->data().patches_data && !validity.is_array()) {
    constant = true;
  } else {
    TN_ASSIGN_OR_RETURN(PrimitiveArray values, unpack_to_primitive(*view, ctx));
    TN_ASSIGN_OR_RETURN(constant, is_constant(values.array(), ctx));
  }
  TN_ASSIGN_OR_RETURN(Scalar partial, is_constant_partial(array, constant, ctx));
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kBitPackedIsConstant{"BitPackedIsConstantKernel", &bitpacked_is_constant};

}  // namespace

void register_bitpacked_aggregates(const EncodingTables& tables) {
  tables.aggregate(BitPacked::id(), IsConstantAggregate::id(), kBitPackedIsConstant);
}

}  // namespace tarnel::fastlanes
