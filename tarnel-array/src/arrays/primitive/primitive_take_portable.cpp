// The portable take: one copy loop per (value width, index type).
#include "arrays/primitive/primitive_take_gather.hpp"
#include "tarnel/array/arrays/primitive/primitive_take.hpp"

namespace tarnel {

namespace {

// Turns two runtime types into template arguments: the value type supplies only its width, the
// index type keeps its sign. Float values with int16_t indices, for example, run
// gather_portable<uint32_t, int16_t>.
ArrayRef portable_gather(const PrimitiveArray& values, const PrimitiveArray& indices, Validity validity) {
  return match_each_ptype(values.ptype(), [&]<class T>() {
    using W = take_detail::Bits<T>;
    return match_each_integer_ptype(indices.ptype(), [&]<class I>() {
      return take_detail::gather_portable<W, I>(values, indices, std::move(validity));
    });
  });
}

constinit const PrimitiveTakeKernel kPortable{"PortableTakeKernel", &portable_gather};

}  // namespace

const PrimitiveTakeKernel& portable_take_kernel() { return kPortable; }

namespace take_detail {

ArrayRef take_scalar(const PrimitiveArray& values, const PrimitiveArray& indices, Validity validity) {
  return match_each_ptype(values.ptype(), [&]<class T>() {
    using W = Bits<T>;
    // Only unsigned index types are matched, unlike in portable_gather, so signed indices have to
    // be cast before this call, as PrimitiveArray::take does.
    return match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() {
      // With no values to read, the result is one zero per index, and `validity` alone says which
      // rows are null.
      if (values.len() == 0) {
        return finish(BufferMut<W>::zeroed(indices.len()), values.ptype(), std::move(validity));
      }
      return gather_portable<W, I>(values, indices, std::move(validity));
    });
  });
}

}  // namespace take_detail

}  // namespace tarnel
