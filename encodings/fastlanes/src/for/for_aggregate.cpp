// Constancy and sortedness of a frame-of-reference array from its encoded
// child: the same reference added to every value keeps both, as long as no
// sum wraps.
#include <limits>

#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/fns/is_sorted.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/mask/mask.hpp>

#include "for_distances.hpp"
#include "for_registration.hpp"
#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {

namespace {

using Answer = TarnelResult<std::optional<Scalar>>;

// "FoRIsConstantKernel"
Answer for_is_constant(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  // Adding one reference is a bijection even when it wraps, so equal distances mean equal values
  // and no range check is needed, unlike for sortedness: u8 distances that are all 10 over a
  // reference of 250 are all 4.
  const std::optional<FoRArray> view = FoRArray::from_array(array);
  // An empty optional means that this kernel has no answer, which is not the same as answering
  // false.
  if (!(function.id() == IsConstantAggregate::id()) || !view) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(bool constant, is_constant(view->encoded(), ctx));
  TN_ASSIGN_OR_RETURN(Scalar partial, is_constant_partial(array, constant, ctx));
  return std::optional<Scalar>(std::move(partial));
}

// The largest valid distance, read unsigned.
template <class U>
U largest_valid_distance(std::span<const U> distances, const Mask& valid) {
  // Starts at 0, which is also the result when there are no rows. Distances under nulls are
  // skipped, as they stand for no value: [3, 200, 10] with the middle row null gives 10.
  U largest = 0;
  for (size_t i = 0; i < distances.size(); ++i) {
    // The validity bit is read only for a distance that would raise the maximum. The mask must not
    // be all false: values() is dereferenced here, and for_is_sorted returns before the call in
    // that case.
    if (distances[i] > largest && (valid.all_true() || valid.values()->bit_buffer().value(i))) largest = distances[i];
  }
  return largest;
}

// "FoRIsSortedKernel"
Answer for_is_sorted(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const IsSortedOptions* options = function.options_if<IsSortedAggregate>();
  const std::optional<FoRArray> view = FoRArray::from_array(array);
  if (options == nullptr || !view) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(PrimitiveArray encoded, to_primitive(view->encoded(), ctx));
  // Distances of signed types have to be compared unsigned. The i8 values [-100, 100] over
  // reference -100 are stored as [0, -56], which looks descending until -56 is read as 200.
  const PrimitiveArray distances = encoded.reinterpret_cast_(ptype_to_unsigned(encoded.ptype()));
  TN_ASSIGN_OR_RETURN(Mask valid, distances.validity().to_logical(distances.len(), ctx));
  TN_ASSIGN_OR_RETURN(bool exact, match_each_integer_ptype(view->ptype(), [&]<class T>() -> TarnelResult<bool> {
                        using U = std::make_unsigned_t<T>;
                        // Without a valid row there is no sum that could wrap.
                        if (valid.all_false()) return true;
                        // Only then are the distances, read unsigned, in the values' order.
                        return no_sum_wraps<T>(*view->reference().as_primitive().typed_value<T>(),
                                               largest_valid_distance<U>(distances.as_slice<U>(), valid));
                      }));
  // A wrapped sum breaks the order: u8 distances [50, 60] over a reference of 200 rise, but the
  // values are [250, 4]. The kernel then declines and does not answer from the distances.
  if (!exact) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(bool sorted, is_sorted_primitive(distances, options->strict, ctx));
  // The partial is built for the outer array, while the test itself ran on the distances.
  TN_ASSIGN_OR_RETURN(Scalar partial, is_sorted_partial(array, sorted, options->strict, ctx));
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kFoRIsConstant{"FoRIsConstantKernel", &for_is_constant};
constinit const AggregateKernel kFoRIsSorted{"FoRIsSortedKernel", &for_is_sorted};

}  // namespace

// Each kernel is entered under the pair of the encoding's id and the aggregate's id.
void register_for_aggregates(const EncodingTables& tables) {
  tables.aggregate(FoR::id(), IsConstantAggregate::id(), kFoRIsConstant);
  tables.aggregate(FoR::id(), IsSortedAggregate::id(), kFoRIsSorted);
}

}  // namespace tarnel::fastlanes
