// Patching boolean arrays: bits written at the patch positions, in place when
// nobody else holds the bytes.
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel {

TarnelResult<BoolArray> BoolArray::patch(const Patches& patches, ExecutionCtx& ctx) && {
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(BoolArray values, to_bool(patches.values(), ctx));
  TN_ASSIGN_OR_RETURN(Validity patched_validity,
                      validity().patch(len(), patches.offset(), indices.array(), values.validity(), ctx));

  BitBuffer bits = std::move(*this).into_bits();
  std::optional<BitBufferMut> owned = bits.try_into_mut();
  BitBufferMut out = owned ? std::move(*owned) : BitBufferMut::copy_from(bits);
  if (!ptype_is_unsigned_int(indices.ptype())) tarnel_stop(fmt::format("Unsupported ptype {}", indices.ptype()));
  if (indices.len() != values.len()) {
    return TarnelError::other("Patch indices and values must have the same length");
  }
  const BitBufferView value_bits = values.bit_view();
  const uint64_t offset = patches.offset();
  // Only the last index is checked when patches are made; one read from a
  // file may hold any other index, so each is checked before it is written.
  TN_TRY(match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<void> {
    const std::span<const I> positions = indices.as_slice<I>();
    uint64_t k = 0;
    for (const bool value : value_bits.iter()) {
      const uint64_t index = positions[k++];
      const uint64_t position = index - offset;
      if (index < offset || position >= out.len()) {
        return TarnelError::other(fmt::format("index {} exceeds len {}", position, out.len()));
      }
      out.set_to(position, value);
    }
    return ok();
  }));
  return tarnel_expect(try_new(std::move(out).freeze(), std::move(patched_validity)), "Failed to create BoolArray");
}

}  // namespace tarnel
