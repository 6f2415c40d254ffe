// The two transforms: signed values to their zig-zag images in one pass into
// one new buffer, and back, in place when nobody else holds the bytes. Values
// under nulls are mapped like any other.
#include <variant>

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {

namespace {

// The output needs room for in.size() values. It may be the input's own memory, as in
// zigzag_decode, because slot i is read before it is written and is not read again.
template <class In, class Out, class F>
void map_values(std::span<const In> in, Out* out, F f) {
  const size_t n = in.size();
  const In* src = in.data();
  for (size_t i = 0; i < n; ++i) out[i] = f(src[i]);
}

}  // namespace

TarnelResult<ArrayRef> zigzag_encode(const PrimitiveArray& array) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.array().validity());
  const PType ptype = array.ptype();
  // This check must come before the match below, whose unsigned branch ends in tarnel_stop.
  if (!ptype_is_signed_int(ptype)) {
    return TarnelError::other(fmt::format("ZigZag can only encode signed integers, got {}", ptype));
  }
  ArrayRef encoded = match_each_integer_ptype(ptype, [&]<class S>() -> ArrayRef {
    // The match instantiates the lambda for unsigned types too, so they need a branch that
    // compiles although the check above keeps them from reaching it.
    if constexpr (std::is_signed_v<S>) {
      using U = std::make_unsigned_t<S>;
      const std::span<const S> values = array.as_slice<S>();
      auto out = BufferMut<U>::with_capacity(values.size());
      map_values(values, out.data(), [](S x) { return encode_value<S>(x); });
      // The values were written through the raw pointer, which does not move the buffer's length,
      // so it is set once all of them are in place.
      out.set_len(values.size());
      return PrimitiveArray::from_buffer_mut(std::move(out), validity).into_array();
    } else {
      tarnel_stop("signed");
    }
  });
  return ZigZagArray::try_new(std::move(encoded));
}

ArrayRef zigzag_decode(PrimitiveArray encoded) {
  // Taken first, since the array is moved from when its buffer is claimed below.
  const Validity validity = tarnel_expect(encoded.array().validity(), "zigzag validity should be derivable");
  const PType ptype = encoded.ptype();
  if (!ptype_is_unsigned_int(ptype)) {
    tarnel_panic(TarnelError::other(fmt::format("ZigZag can only decode unsigned integers, got {}", ptype)));
  }
  return match_each_unsigned_integer_ptype(ptype, [&]<class U>() -> ArrayRef {
    using S = std::make_signed_t<U>;
    // Yields a mutable buffer when the bytes can be taken over, otherwise the shared one, which
    // must not be written.
    std::variant<BufferMut<U>, Buffer<U>> taken = std::move(encoded).template try_into_buffer_mut<U>();
    if (BufferMut<U>* owned = std::get_if<BufferMut<U>>(&taken)) {
      U* data = owned->data();
      // Each signed result is cast back to U, so its bits land in the same slot at the same width;
      // the finished bytes are then relabelled as S without a copy.
      map_values(owned->as_slice(), data, [](U u) { return static_cast<U>(decode_value<U>(u)); });
      Buffer<S> values = Buffer<S>::from_bytes(std::move(*owned).freeze().into_bytes());
      return PrimitiveArray::from_buffer(std::move(values), validity).into_array();
    }
    const Buffer<U>& shared = std::get<Buffer<U>>(taken);
    auto out = BufferMut<S>::with_capacity(shared.len());
    map_values(shared.as_slice(), out.data(), [](U u) { return decode_value<U>(u); });
    out.set_len(shared.len());
    return PrimitiveArray::from_buffer_mut(std::move(out), validity).into_array();
  });
}

TarnelResult<ExecutionStep> ZigZag::execute(ArrayRef array, ExecutionCtx& ctx) {
  // The array is moved into a temporary that ends with this statement, so from here on this
  // function holds only the child.
  ArrayRef child = ZigZagArray::from_array(std::move(array))->encoded();
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(std::move(child), ctx));
  return ExecutionStep::finished(zigzag_decode(std::move(primitive)));
}

}  // namespace tarnel::zigzag
