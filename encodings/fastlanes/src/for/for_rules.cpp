// Parents a frame-of-reference array answers on its encoded child, keeping
// the reference: filters, slices and integer casts.
#include <limits>

#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar/exact_cast.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "for_distances.hpp"
#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {

namespace {

TarnelResult<std::optional<ArrayRef>> for_slice(const ArrayRef& child, uint64_t start, uint64_t end) {
  const FoRArray array = *FoRArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, array.encoded().slice(start, end));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(sliced), array.reference()));
  return std::optional<ArrayRef>(std::move(out));
}

// Casting the distances and the reference gives the cast of the values only
// where every value is the plain sum of the two in both types: the distances
// up to the largest one the child can hold read the same in both (as the
// source type they are themselves), and the reference plus that largest
// distance wraps in neither. A u8 reference 250 with distances [3, 10] holds
// [253, 4]: cast apart to u16 they would read [253, 260]; a u16 reference 200
// with distances [0, 100] cast apart to u8 would read [200, 44]. Where the
// bound is not known without reading the distances, decoding decides.
bool distances_cast_exactly(const FoRArray& array, const DType& target) {
  const uint64_t largest = largest_distance(array.encoded());
  return match_each_integer_ptype(array.ptype(), [&]<class T>() {
    const T reference = *array.reference().as_primitive().typed_value<T>();
    const __int128 high = static_cast<__int128>(reference) + static_cast<__int128>(largest);
    return match_each_integer_ptype(target.as_ptype(), [&]<class To>() {
      return static_cast<__int128>(largest) <= static_cast<__int128>(std::numeric_limits<T>::max()) &&
             static_cast<__int128>(largest) <= static_cast<__int128>(std::numeric_limits<To>::max()) &&
             no_sum_wraps<T>(reference, largest) && high <= static_cast<__int128>(std::numeric_limits<To>::max());
    });
  });
}

// Exactness is tested before anything is cast: rows may fit the target where
// the reference does not (an i16 reference -200 under the rows -50 and -10
// cast to i8, or an unsigned reference under rows that are all null), so a
// reference the target cannot hold declines and the generic cast decodes
// and casts the rows themselves.
TarnelResult<std::optional<ArrayRef>> for_cast(const ArrayRef& child, const DType& target) {
  if (!target.is_primitive() || !ptype_is_int(target.as_ptype())) return std::optional<ArrayRef>();
  const FoRArray array = *FoRArray::from_array(child);
  if (!distances_cast_exactly(array, target)) return std::optional<ArrayRef>();
  std::optional<Scalar> reference = cast_exactly(array.reference(), target.as_nonnullable());
  if (!reference) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, array.encoded().cast(target));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(encoded), std::move(*reference)));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> FoR::reduce_parent(const Data& data, const ArrayRef& child,
                                                         const ArrayRef& parent, size_t slot) {
  if (const FilterData* filter = parent.data_if<Filter>()) {
    TN_ASSIGN_OR_RETURN(ArrayRef filtered, FoRArray::from_array(child)->encoded().filter(filter->mask));
    TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(filtered), data.reference));
    return std::optional<ArrayRef>(std::move(out));
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &for_slice);
  if (parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) {
    return reduce_cast_parent<FoR>(child, parent, &for_cast);
  }
  return std::optional<ArrayRef>();
}

}  // namespace tarnel::fastlanes
