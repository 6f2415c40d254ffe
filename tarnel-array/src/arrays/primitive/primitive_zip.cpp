/*
 * Picks each row from one of two primitive arrays by a mask, and registers this as the kernel for
 * a zip whose parent is run over a primitive child. primitive_zip settles types, mask and validity
 * and declines, with an empty optional, what it doesn't handle. zip_values then walks the mask 64
 * rows at a time and leaves each group to select_word, which chooses without branching.
 */
#include "tarnel/array/arrays/primitive/primitive_zip.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"

#include <bit>

#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

namespace {

// An end equal to a length passes; the message reports the shortest of the three.
void check_range(uint64_t end, size_t t, size_t f, size_t out) {
  if (end > t || end > f || end > out) {
    tarnel_stop(fmt::format("range end index {} out of range for slice of length {}", end, std::min({t, f, out})));
  }
}

// Bit k of `word`, counted from the lowest, decides row k: 1 takes t[k], 0 takes f[k]. `count`
// must not exceed 64, the width of the word being shifted.
template <NativePType T>
void select_word(const T* t, const T* f, T* out, uint64_t word, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    // A mask of all ones or all zeros picks one side without a branch.
    using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                    std::conditional_t<sizeof(T) == 2, uint16_t,
                                                       std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    // Subtraction wraps in the unsigned type: for one-byte values a set bit gives 0 - 1 = 0xFF,
    // which keeps all of `a`, and a clear bit gives 0, which keeps all of `b`.
    const Bits pick = static_cast<Bits>(0) - static_cast<Bits>((word >> k) & 1);
    const Bits a = std::bit_cast<Bits>(t[k]);
    const Bits b = std::bit_cast<Bits>(f[k]);
    out[k] = std::bit_cast<T>(static_cast<Bits>((a & pick) | (b & static_cast<Bits>(~pick))));
  }
}

}  // namespace

// The row count is that of `t`; `f` may be longer but not shorter. The mask has to hold actual
// bits, since an all-true or all-false one has no MaskValues and stops here.
template <NativePType T>
BufferMut<T> zip_values(std::span<const T> t, std::span<const T> f, const Mask& mask) {
  const size_t n = t.size();
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(n, Alignment::of<T>());
  // The length is set before the rows are written because check_range below tests out.len().
  out.set_len(n);
  const MaskValues* values = mask.values();
  if (values == nullptr) tarnel_stop("mask is Mask::Values");
  const BitChunks chunks = values->bit_buffer().chunks();
  // With n = 130 there are two whole words covering rows 0 to 127, and a rest of 2 rows. The
  // minimum keeps a longer mask from pushing the loop past n.
  const uint64_t whole = std::min<uint64_t>(chunks.whole_words(), n / 64);
  // Every word below reads and writes within the first n rows.
  check_range(n, t.size(), f.size(), out.len());
  for (uint64_t w = 0; w < whole; ++w) {
    select_word(t.data() + 64 * w, f.data() + 64 * w, out.data() + 64 * w, chunks.word(w), 64);
  }
  if (const size_t rest = n - 64 * whole; rest != 0) {
    // Only the low `rest` bits of the last word are looked at, so bits beyond row n have no
    // effect.
    select_word(t.data() + 64 * whole, f.data() + 64 * whole, out.data() + 64 * whole, chunks.word(whole), rest);
  }
  return out;
}

TarnelResult<std::optional<ArrayRef>> primitive_zip(const PrimitiveArray& if_true, const ArrayRef& if_false,
                                                    const ArrayRef& mask, ExecutionCtx& ctx) {
  std::optional<PrimitiveArray> other = PrimitiveArray::from_array(if_false);
  // An empty optional is no error: it says that this kernel doesn't take the pair.
  if (!other) return std::optional<ArrayRef>();
  if (if_true.ptype() != other->ptype()) {
    return TarnelError::other(fmt::format("zip requires if_true and if_false to share a primitive type, got {} and {}",
                                          ptype_name(if_true.ptype()), ptype_name(other->ptype())));
  }
  TN_ASSIGN_OR_RETURN(Mask selection, execute_mask_nullable(mask, ctx));
  // A uniform mask is declined here, which also upholds zip_values' need for a mask with bits.
  if (selection.all_true() || selection.all_false()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity true_validity, if_true.array().validity());
  TN_ASSIGN_OR_RETURN(Validity false_validity, if_false.validity());
  // Nulls are chosen by the same selection as the values, so each row keeps the nullness of the
  // side it came from.
  TN_ASSIGN_OR_RETURN(Validity validity, zip_validity(true_validity, false_validity, selection));
  return match_each_ptype(if_true.ptype(), [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    BufferMut<T> values = zip_values<T>(if_true.as_slice<T>().first(if_true.len()), other->as_slice<T>(), selection);
    return std::optional<ArrayRef>(PrimitiveArray::from_buffer_mut(std::move(values), std::move(validity)).into_array());
  });
}

// The template's body is in this source file, so callers in other files link against the
// instantiations listed here.
#define TARNEL_ZIP_VALUES(T) \
  template BufferMut<T> zip_values<T>(std::span<const T>, std::span<const T>, const Mask&);
TARNEL_ZIP_VALUES(uint8_t)
TARNEL_ZIP_VALUES(uint16_t)
TARNEL_ZIP_VALUES(uint32_t)
TARNEL_ZIP_VALUES(uint64_t)
TARNEL_ZIP_VALUES(int8_t)
TARNEL_ZIP_VALUES(int16_t)
TARNEL_ZIP_VALUES(int32_t)
TARNEL_ZIP_VALUES(int64_t)
TARNEL_ZIP_VALUES(f16)
TARNEL_ZIP_VALUES(float)
TARNEL_ZIP_VALUES(double)
#undef TARNEL_ZIP_VALUES

namespace {

// Requires `if_true` to be primitive, as the optional is dereferenced directly; the registration
// below names Primitive as the child encoding.
TarnelResult<std::optional<ArrayRef>> zip_kernel(const ArrayRef& if_true, const ArrayRef& if_false,
                                                 const ArrayRef& mask, ExecutionCtx& ctx) {
  return primitive_zip(*PrimitiveArray::from_array(if_true), if_false, mask, ctx);
}

}  // namespace

void register_primitive_zip(const EncodingTables& tables) {
  tables.execute_parent(ZipFn::id(), Primitive::id(),
                        registered_execute_parent_kernel<Primitive, ZipExecuteAdaptor<EncodingKernel<Primitive, &zip_kernel>>>());
}

}  // namespace tarnel
