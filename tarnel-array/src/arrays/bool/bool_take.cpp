// Take of boolean arrays: one bit per index, gathered 64 to a word.
#include <type_traits>
#include <vector>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"

namespace tarnel {

namespace {

// Above this many rows the bits are read in place; below, they are first
// spread to one byte per row so that each index costs one byte load.
constexpr uint64_t kExpandLimit = 4096;

// Signed indices widen with their sign: a negative index becomes a position
// beyond any array and fails the range check.
template <class I>
uint64_t position(I index) {
  if constexpr (std::is_signed_v<I>) {
    return static_cast<uint64_t>(static_cast<int64_t>(index));
  } else {
    return static_cast<uint64_t>(index);
  }
}

// Every index (null ones already replaced) must address a row. One pass
// before any bit is read, so that no path reads outside the array.
template <class I>
TarnelResult<void> check_range(std::span<const I> indices, uint64_t len) {
  uint64_t max = 0;
  for (const I index : indices) max = std::max(max, position(index));
  if (!indices.empty() && max >= len) {
    for (const I index : indices) {
      if (position(index) >= len) return TarnelError::out_of_bounds(position(index), 0, len);
    }
  }
  return ok();
}

BitBuffer words_to_bits(BufferMut<uint64_t> words, uint64_t len) {
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  return BitBuffer(bytes.slice(0, (len + 7) / 8), len);
}

template <class I, class Bit>
BitBuffer gather(std::span<const I> indices, Bit&& bit) {
  const uint64_t n = indices.size();
  BufferMut<uint64_t> words = BufferMut<uint64_t>::zeroed((n + 63) / 64);
  uint64_t* out = words.data();
  for (uint64_t w = 0; w * 64 < n; ++w) {
    const uint64_t end = std::min<uint64_t>(64, n - w * 64);
    uint64_t word = 0;
    for (uint64_t j = 0; j < end; ++j) word |= uint64_t{bit(position(indices[w * 64 + j]))} << j;
    out[w] = word;
  }
  return words_to_bits(std::move(words), n);
}

template <class I>
BitBuffer take_bits(const BitBufferView& bits, std::span<const I> indices) {
  if (bits.len() > kExpandLimit) {
    const uint8_t* bytes = bits.bytes().data();
    const uint64_t offset = bits.offset();
    return gather(indices, [&](uint64_t p) -> bool { return (bytes[(offset + p) >> 3] >> ((offset + p) & 7)) & 1; });
  }
  std::vector<uint8_t> expanded(bits.len());
  uint64_t i = 0;
  for (const bool b : bits.iter()) expanded[i++] = b ? 1 : 0;
  return gather(indices, [&](uint64_t p) -> bool { return expanded[p] != 0; });
}

// The indices with null positions replaced by 0; their rows become null
// through the validity, so the bit read there does not matter.
template <class I>
std::vector<I> fill_nulls(std::span<const I> indices, const MaskValues& valid) {
  std::vector<I> out(indices.size(), I{0});
  for (const uint64_t p : valid.bit_buffer().set_indices()) out[p] = indices[p];
  return out;
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> BoolArray::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  const uint64_t n = indices.len();
  TN_ASSIGN_OR_RETURN(Validity index_validity, indices.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, index_validity.to_logical(n, ctx));
  if (n != 0 && valid.all_false()) {
    return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(dtype().as_nullable()), n));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray codes, to_primitive(indices, ctx));
  if (!ptype_is_int(codes.ptype())) {
    return TarnelError::other(fmt::format("Unsupported ptype {}", codes.ptype()));
  }
  const BitBufferView view = bit_view();
  TN_ASSIGN_OR_RETURN(BitBuffer bits, match_each_integer_ptype(codes.ptype(), [&]<class I>() -> TarnelResult<BitBuffer> {
    std::span<const I> positions = codes.as_slice<I>();
    std::vector<I> filled;
    if (const MaskValues* values = valid.values()) {
      filled = fill_nulls(positions, *values);
      positions = filled;
    }
    TN_TRY(check_range(positions, len()));
    return take_bits(view, positions);
  }));
  TN_ASSIGN_OR_RETURN(Validity taken_validity, validity().take(indices, ctx));
  return std::optional<ArrayRef>(make(std::move(bits), std::move(taken_validity)).into_array());
}

namespace {

struct BoolSelect {
  using Encoding = Bool;
  static constexpr std::string_view name = "Bool";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    return BoolArray::from_array(values)->take(codes, ctx);
  }
};

}  // namespace

void register_bool_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Bool::id(),
                        registered_execute_parent_kernel<Bool, TakeExecuteAdaptor<BoolSelect>>());
}

}  // namespace tarnel
