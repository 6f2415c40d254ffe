#pragma once
// What the kernels that answer on a frame of reference's distances may assume
// of them. A value is its reference plus its distance, wrapping in the type's
// width, and a valid node may have any reference: [253, 4] is reference 250
// with distances [3, 10]. Only where no sum wraps is a value the plain sum,
// at least the reference and in the order of its distance.

#include <cstdint>
#include <limits>
#include <type_traits>

#include <tarnel/array/array/array_ref.hpp>

namespace tarnel::fastlanes {

// An upper bound of the distances of `encoded` read unsigned, null rows
// included, known without reading the distances: a bit-packed child's width
// with its patches. Never the child's statistics, which a file may hold
// wrong. The type's unsigned maximum when nothing smaller is known.
uint64_t largest_distance(const ArrayRef& encoded);

// Whether reference + every distance up to `largest` stays inside T.
template <class T>
bool no_sum_wraps(T reference, uint64_t largest) {
  return static_cast<__int128>(reference) + static_cast<__int128>(largest) <=
         static_cast<__int128>(std::numeric_limits<T>::max());
}

}  // namespace tarnel::fastlanes
