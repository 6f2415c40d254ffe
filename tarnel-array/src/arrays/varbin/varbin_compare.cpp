// Comparison of an offset array with a constant, byte-wise lexicographic (the
// UTF-8 bytes for Utf8), in which the empty value sorts first: against the
// empty value only the offsets are read. Another offset array is left to the
// generic paths, any other operand to the view form of the array.
#include <algorithm>
#include <cstring>

#include "varbin_offsets.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel {

namespace {

// One bit per row, set when the row is empty (`equal`) or not empty (!`equal`),
// packed 64 rows to a word.
template <class O>
BitBuffer empty_row_bits(std::span<const O> offsets, bool equal) {
  const uint64_t rows = offsets.size() - 1;
  BufferMut<uint64_t> words = BufferMut<uint64_t>::with_capacity_aligned((rows + 63) / 64, Alignment(8));
  for (uint64_t base = 0; base < rows; base += 64) {
    const uint64_t end = std::min<uint64_t>(base + 64, rows);
    uint64_t word = 0;
    for (uint64_t r = base; r < end; ++r) {
      word |= static_cast<uint64_t>((offsets[r] == offsets[r + 1]) == equal) << (r - base);
    }
    words.push(word);
  }
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  return BitBuffer(bytes.slice(0, (rows + 7) / 8), rows);
}

int lexicographic(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

template <class O>
TarnelResult<BitBuffer> compare_rows(std::span<const O> offsets, std::span<const uint8_t> bytes,
                                     std::span<const uint8_t> value, CompareOperator op) {
  const uint64_t rows = offsets.size() - 1;
  BitBufferMut bits = BitBufferMut::with_capacity(rows);
  for (uint64_t r = 0; r < rows; ++r) {
    TN_ASSIGN_OR_RETURN(std::span<const uint8_t> row, varbin_detail::row_range(offsets, bytes, r));
    bits.append(compare_holds(op, lexicographic(row, value)));
  }
  return std::move(bits).freeze();
}

// The Arrow names of the two string kinds, as the comparison reports them.
std::string_view kind_name(const DType& dtype, bool large) {
  if (dtype.is_utf8()) return large ? "LargeUtf8" : "Utf8";
  return large ? "LargeBinary" : "Binary";
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> VarBinArray::compare(const ArrayRef& rhs, CompareOperator op,
                                                           ExecutionCtx& ctx) const {
  std::optional<Scalar> constant = as_constant(rhs);
  if (!constant) {
    // Two offset arrays are left to the generic paths; any other operand
    // meets this array's view form, whose kernels know it.
    if (rhs.is<VarBin>()) return std::optional<ArrayRef>{};
    TN_ASSIGN_OR_RETURN(VarBinViewArray views, to_varbinview(array(), ctx));
    TN_ASSIGN_OR_RETURN(ArrayRef compared, binary_array(std::move(views).into_array(), rhs, to_operator(op)));
    return std::optional<ArrayRef>(std::move(compared));
  }

  const DType& value_dtype = constant->dtype();
  const bool nullable = dtype().is_nullable() || value_dtype.is_nullable();
  std::optional<ByteBuffer> value;
  if (value_dtype.is_utf8()) {
    if (const BufferString* text = constant->as_utf8().value()) value = text->inner();
  } else if (value_dtype.is_binary()) {
    if (const ByteBuffer* bytes = constant->as_binary().value()) value = *bytes;
  } else {
    return TarnelError::other("VarBinArray can only have type of Binary or Utf8");
  }
  const ByteBuffer needle = tarnel_expect(std::move(value), "RHS should not be null");

  BitBuffer bits;
  if (needle.is_empty() && (op == CompareOperator::Gte || op == CompareOperator::Lt)) {
    bits = op == CompareOperator::Gte ? BitBuffer::new_set(len()) : BitBuffer::new_unset(len());
  } else {
    TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, PrimitiveArray::execute(this->offsets(), ctx));
    TN_ASSIGN_OR_RETURN(bits, varbin_detail::match_offsets_ptype(
                                  offsets.ptype(), [&]<class O>() -> TarnelResult<BitBuffer> {
                                    std::span<const O> values = offsets.as_slice<O>();
                                    if (values.empty()) return BitBuffer::empty();
                                    if (needle.is_empty()) {
                                      const bool equal = op == CompareOperator::Eq || op == CompareOperator::Lte;
                                      return empty_row_bits(values, equal);
                                    }
                                    if (dtype().is_utf8() != value_dtype.is_utf8()) {
                                      const bool large = sizeof(O) == 8;
                                      return TarnelError::other(fmt::format(
                                          "Failed to compare VarBin array: Invalid argument error: Invalid "
                                          "comparison operation: {} {} {}",
                                          kind_name(dtype(), large), compare_symbol(op), kind_name(value_dtype, large)));
                                    }
                                    return compare_rows(values, bytes().expect_host().as_slice(), needle.as_slice(), op);
                                  }));
  }
  Validity validity = this->validity();
  if (nullable && validity.kind() == Validity::Kind::NonNullable) validity = Validity::all_valid();
  BoolArray result = tarnel_expect(BoolArray::try_new(std::move(bits), std::move(validity)), "Failed to create BoolArray");
  return std::optional<ArrayRef>(std::move(result).into_array());
}

namespace {

TarnelResult<std::optional<ArrayRef>> compare_varbin(const ArrayRef& array, const ArrayRef& other,
                                                     CompareOperator op, ExecutionCtx& ctx) {
  return VarBinArray::from_array(array)->compare(other, op, ctx);
}

}  // namespace

// A comparison whose one side is an offset array and whose other side is a
// constant runs on the offsets and bytes directly, without the view form.
void register_varbin_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), VarBin::id(),
                        registered_execute_parent_kernel<VarBin, CompareExecuteAdaptor<EncodingKernel<VarBin, &compare_varbin>>>());
}

}  // namespace tarnel
