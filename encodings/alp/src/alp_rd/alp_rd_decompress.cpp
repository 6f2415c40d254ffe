// Decoding ALP-RD arrays: left codes through the dictionary, patched left
// parts, and the reassembly of each value's bits in the right parts' buffer,
// which becomes the float buffer without a copy.
#include <array>
#include <bit>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include <tarnel/array/executor/execution.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>

#include "../alp/alp_decode_kernels.hpp"
#include "alp_rd/alp_rd_patch_rows.hpp"
#include "tarnel/alp/alp_decompress.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {

namespace {

// Each value's bits into `right`: its right part (from `right_in`, which is
// `right` itself when the decode runs in place) ORed with its left part.
template <class U>
TarnelResult<void> decode_typed(std::span<const uint16_t> codes, std::span<const uint16_t> dictionary,
                                uint8_t right_bit_width, std::span<const U> right_in, std::span<U> right,
                                const std::optional<Patches>& patches, ExecutionCtx& ctx) {
  if (codes.size() != right.size() || right_in.size() != right.size()) {
    tarnel_stop("alp_rd_decode: left_parts.len != right_parts.len");
  }
  if (dictionary.size() > kMaxDictSize) return TarnelError::other("ALP-RD dictionary of more than 8 entries");
  const unsigned shift = right_bit_width % (sizeof(U) * 8);
  // A patched row joins its own left part with its right part as stored, so
  // the right parts of those rows are kept before the join writes over them.
  std::optional<AlpRdPatchRows> patched_rows;
  std::vector<U> patched_rights;
  if (patches) {
    TN_ASSIGN_OR_RETURN(patched_rows, alp_rd_patch_rows(*patches, right.size(), ctx));
    patched_rights.reserve(patched_rows->rows.len());
    for (const uint64_t row : patched_rows->rows.as_slice()) patched_rights.push_back(right_in[row]);
  }
  // Codes past the dictionary read a zero left part here; they are refused below.
  std::array<U, kMaxDictSize> table{};
  for (size_t i = 0; i < dictionary.size(); ++i) table[i] = static_cast<U>(static_cast<U>(dictionary[i]) << shift);
  uint16_t max_code = 0;
  bool joined = false;
  if constexpr (std::is_same_v<U, uint64_t>) {
    if (default_decode_path() == DecodePath::Avx512) {
      max_code = kernels::join_u64_avx512(codes.data(), table.data(), right_in.data(), right.data(), codes.size());
      joined = true;
    }
  }
  if (!joined) {
    for (size_t i = 0; i < codes.size(); ++i) {
      const uint16_t code = codes[i];
      max_code = std::max(max_code, code);
      right[i] = right_in[i] | table[code & (kMaxDictSize - 1)];
    }
  }
  // Patched rows may hold any code: their left part comes from the patch.
  if (!codes.empty() && max_code >= dictionary.size() && !patches) {
    return TarnelError::other(fmt::format("ALP-RD left code {} outside the dictionary of {}", max_code, dictionary.size()));
  }
  if (!patches) return ok();
  const std::span<const uint16_t> parts = patched_rows->parts();
  std::vector<bool> patched;
  if (max_code >= dictionary.size()) patched.assign(codes.size(), false);
  for (size_t k = 0; k < patched_rows->rows.len(); ++k) {
    const uint64_t row = patched_rows->rows.as_slice()[k];
    right[row] = static_cast<U>(patched_rights[k] | static_cast<U>(static_cast<U>(parts[k]) << shift));
    if (!patched.empty()) patched[row] = true;
  }
  for (size_t i = 0; i < patched.size(); ++i) {
    if (!patched[i] && codes[i] >= dictionary.size()) {
      return TarnelError::other(fmt::format("ALP-RD left code {} outside the dictionary of {}", codes[i], dictionary.size()));
    }
  }
  return ok();
}

bool is_primitive_child(const ArrayRef& array) { return array.is<Primitive>(); }

// The codes as u16 (the encoder's type); other unsigned widths are narrowed
// when every code fits, else refused.
TarnelResult<Buffer<uint16_t>> codes_of(PrimitiveArray left) {
  if (left.ptype() == PType::U16) return std::move(left).into_buffer<uint16_t>();
  return match_each_unsigned_integer_ptype(left.ptype(), [&]<class C>() -> TarnelResult<Buffer<uint16_t>> {
    const std::span<const C> in = left.as_slice<C>();
    BufferMut<uint16_t> out = BufferMut<uint16_t>::with_capacity(in.size());
    for (const C code : in) {
      if (static_cast<uint64_t>(code) > 0xFFFF) return TarnelError::other("ALP-RD left code outside u16");
      out.push(static_cast<uint16_t>(code));
    }
    return std::move(out).freeze();
  });
}

template <class T, class U>
TarnelResult<ArrayRef> execute_typed(ALPRDParts parts, const DType& dtype, ExecutionCtx& ctx) {
  PrimitiveArray left = *PrimitiveArray::from_array(std::move(parts.left_parts));
  PrimitiveArray right = *PrimitiveArray::from_array(std::move(parts.right_parts));
  TN_ASSIGN_OR_RETURN(Validity validity, left.array().validity());
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(left.len(), ctx));
  TN_ASSIGN_OR_RETURN(Buffer<uint16_t> codes, codes_of(std::move(left)));
  // Right parts nobody else holds become the values in place; shared ones
  // are read once into fresh storage, joined with the left parts on the way.
  auto either = std::move(right).try_into_buffer_mut<U>();
  BufferMut<U> bits;
  if (auto* owned = std::get_if<BufferMut<U>>(&either)) {
    bits = std::move(*owned);
    TN_TRY(decode_typed<U>(codes.as_slice(), parts.left_parts_dictionary.as_slice(), parts.right_bit_width,
                           bits.as_slice(), bits.as_mut_slice(), parts.patches, ctx));
  } else {
    const Buffer<U>& shared = std::get<Buffer<U>>(either);
    TN_ASSIGN_OR_RETURN(bits, BufferMut<U>::try_with_capacity(shared.len()));
    bits.set_len(shared.len());
    TN_TRY(decode_typed<U>(codes.as_slice(), parts.left_parts_dictionary.as_slice(), parts.right_bit_width,
                           shared.as_slice(), bits.as_mut_slice(), parts.patches, ctx));
  }
  Buffer<T> values = Buffer<T>::from_bytes(std::move(bits).freeze().into_bytes());
  return PrimitiveArray::from_buffer(std::move(values), Validity::from_mask(std::move(mask), dtype.nullability()))
      .into_array();
}

}  // namespace

TarnelResult<void> alp_rd_decode(std::span<const uint16_t> codes, std::span<const uint16_t> dictionary,
                                 uint8_t right_bit_width, std::span<uint32_t> right,
                                 const std::optional<Patches>& patches, ExecutionCtx& ctx) {
  return decode_typed<uint32_t>(codes, dictionary, right_bit_width, right, right, patches, ctx);
}

TarnelResult<void> alp_rd_decode(std::span<const uint16_t> codes, std::span<const uint16_t> dictionary,
                                 uint8_t right_bit_width, std::span<uint64_t> right,
                                 const std::optional<Patches>& patches, ExecutionCtx& ctx) {
  return decode_typed<uint64_t>(codes, dictionary, right_bit_width, right, right, patches, ctx);
}

TarnelResult<ExecutionStep> ALPRD::execute(ArrayRef array, ExecutionCtx& ctx) {
  (void)ALPRDArray::left_parts(array);
  (void)ALPRDArray::right_parts(array);
  const ArraySlots& slots = array.slots();
  for (size_t slot = 0; slot < slots.size() && slot < 5; ++slot) {
    if (slots[slot] && !slots[slot].is<Primitive>()) {
      return ExecutionStep::execute_slot(std::move(array), slot, &is_primitive_child);
    }
  }
  const DType dtype = array.dtype();
  ALPRDParts parts = ALPRDArray::into_parts(array);
  array = ArrayRef();  // the right parts may now be rewritten in place
  if (dtype.as_ptype() == PType::F32) {
    TN_ASSIGN_OR_RETURN(ArrayRef out, (execute_typed<float, uint32_t>(std::move(parts), dtype, ctx)));
    return ExecutionStep::finished(std::move(out));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef out, (execute_typed<double, uint64_t>(std::move(parts), dtype, ctx)));
  return ExecutionStep::finished(std::move(out));
}

}  // namespace tarnel::alp
