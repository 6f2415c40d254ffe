// Take on offset arrays: rows gathered by indices into new, compact bytes.
// Signed offsets and indices are read as the unsigned type of their width,
// so one body serves each (offsets width, index width) pair. Indices and
// offsets may come from files: an index past the array or a row whose range
// leaves the bytes is an error, never a read outside them.
#include <limits>
#include <type_traits>

#include "varbin_offsets.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

bool mask_all_true(const Mask& m) { return m.all_true() || m.len() == 0; }

// The offsets type of the result: at least 32 bits, signedness kept.
PType output_offsets_ptype(PType input) {
  switch (input) {
    case PType::U8:
    case PType::U16:
    case PType::U32:
      return PType::U32;
    case PType::U64:
      return PType::U64;
    case PType::I64:
      return PType::I64;
    default:
      return PType::I32;
  }
}

uint64_t max_total(PType out) {
  switch (out) {
    case PType::I32:
      return std::numeric_limits<int32_t>::max();
    case PType::U32:
      return std::numeric_limits<uint32_t>::max();
    case PType::I64:
      return std::numeric_limits<int64_t>::max();
    default:
      return std::numeric_limits<uint64_t>::max();
  }
}

template <class T>
std::span<const std::make_unsigned_t<T>> as_unsigned(std::span<const T> values) {
  return {reinterpret_cast<const std::make_unsigned_t<T>*>(values.data()), values.size()};
}

// Offsets read as O, indices as I (both unsigned), new offsets built as B.
template <class O, class I, class B>
class TakeBody {
 public:
  TakeBody(std::span<const O> offsets, std::span<const uint8_t> bytes, PType out_ptype)
      : offsets_(offsets), bytes_(bytes), out_ptype_(out_ptype), limit_(max_total(out_ptype)) {}

  TarnelResult<ArrayRef> run(DType dtype, std::span<const I> indices, const Mask& array_mask,
                             const Mask& indices_mask) {
    const size_t n = indices.size();
    BufferMut<B> offsets = BufferMut<B>::with_capacity_aligned(n + 1, Alignment(sizeof(B)));
    offsets.push(B{0});
    uint64_t total = 0;
    Validity validity = Validity::from_nullability(dtype.nullability());
    std::vector<uint64_t> rows;  // the source row of every valid result row
    rows.reserve(n);
    if (mask_all_true(array_mask) && mask_all_true(indices_mask)) {
      for (I index : indices) {
        TN_TRY(add_row(index, total, offsets));
        rows.push_back(index);
      }
    } else {
      BitBufferMut bits = BitBufferMut::with_capacity(n);
      const MaskValues* array_bits = array_mask.values();
      const MaskValues* index_bits = indices_mask.values();
      for (size_t k = 0; k < n; ++k) {
        const uint64_t index = indices[k];
        bool valid = !indices_mask.all_false() && (index_bits == nullptr || index_bits->bit_buffer().value(k));
        if (valid && array_mask.all_false()) valid = false;
        if (valid && array_bits != nullptr) {
          if (index >= array_bits->len()) return TarnelError::out_of_bounds(index, 0, array_bits->len());
          valid = array_bits->bit_buffer().value(index);
        }
        bits.append(valid);
        if (!valid) {
          offsets.push(static_cast<B>(total));
          continue;
        }
        TN_TRY(add_row(index, total, offsets));
        rows.push_back(index);
      }
      validity = Validity::from_bit_buffer(std::move(bits).freeze(), Nullability::Nullable);
    }
    ByteBufferMut data = ByteBufferMut::with_capacity(total);
    for (uint64_t row : rows) {
      const uint64_t start = offsets_[row], end = offsets_[row + 1];
      data.extend_from_slice(bytes_.subspan(start, end - start));
    }
    ArrayRef built = PrimitiveArray::from_buffer(std::move(offsets).freeze(), Validity::non_nullable())
                         .reinterpret_cast_(out_ptype_)
                         .into_array();
    return VarBinArray::make(std::move(built), std::move(data).freeze(), std::move(dtype), std::move(validity))
        .into_array();
  }

 private:
  // Checks row `index` and adds its length to the running total.
  TarnelResult<void> add_row(uint64_t index, uint64_t& total, BufferMut<B>& offsets) const {
    // Compared without adding to the index: a code of 2^64 - 1 must not wrap past the check.
    if (offsets_.empty() || index >= offsets_.size() - 1) {
      return TarnelError::out_of_bounds(index, 0, offsets_.empty() ? 0 : offsets_.size() - 1);
    }
    const uint64_t start = offsets_[index], end = offsets_[index + 1];
    if (start > end || end > bytes_.size()) {
      return TarnelError::invalid_argument(
          fmt::format("Offsets {}..{} of row {} are out of range for {} bytes", start, end, index, bytes_.size()));
    }
    total += end - start;
    if (total > limit_) {
      return TarnelError::invalid_argument(
          fmt::format("Taken values of {} bytes do not fit offsets of type {}", total, ptype_name(out_ptype_)));
    }
    offsets.push(static_cast<B>(total));
    return ok();
  }

  std::span<const O> offsets_;
  std::span<const uint8_t> bytes_;
  PType out_ptype_;
  uint64_t limit_;
};

}  // namespace

TarnelResult<ArrayRef> VarBinArray::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, PrimitiveArray::execute(this->offsets(), ctx));
  const ByteBuffer& bytes = this->bytes().expect_host();
  TN_ASSIGN_OR_RETURN(PrimitiveArray idx, PrimitiveArray::execute(indices, ctx));
  const bool nullable = dtype().is_nullable() || idx.array().dtype().is_nullable();
  DType out_dtype = dtype().with_nullability(nullable ? Nullability::Nullable : Nullability::NonNullable);
  TN_ASSIGN_OR_RETURN(Mask array_mask, validity().to_logical(len(), ctx));
  TN_ASSIGN_OR_RETURN(Mask indices_mask, idx.validity().to_logical(idx.len(), ctx));

  const PType out_ptype = output_offsets_ptype(offsets.ptype());
  return varbin_detail::match_offsets_ptype(
      offsets.ptype(),
      [&]<class O>() -> TarnelResult<ArrayRef> {
        using UO = std::make_unsigned_t<O>;
        using B = std::conditional_t<sizeof(O) == 8, uint64_t, uint32_t>;
        return varbin_detail::match_offsets_ptype(idx.ptype(), [&]<class I>() -> TarnelResult<ArrayRef> {
          using UI = std::make_unsigned_t<I>;
          TakeBody<UO, UI, B> body(as_unsigned(offsets.as_slice<O>()), bytes.as_slice(), out_ptype);
          return body.run(std::move(out_dtype), as_unsigned(idx.as_slice<I>()), array_mask, indices_mask);
        });
      },
      "internal error: entered unreachable code: invalid PType for offsets");
}

}  // namespace tarnel
