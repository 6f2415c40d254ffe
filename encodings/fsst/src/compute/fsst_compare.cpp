// Equality with a constant on the codes. Each row's symbols are walked
// against the constant's bytes, so the answer holds for codes written by any
// encoder over the table, not only by ours; the lengths reject most rows
// before their codes are read. Comparisons with the empty string read only
// the lengths.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/buffer/bit_ops.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/canonical/canonical.hpp>

#include "array/fsst_rows.hpp"
#include "compute/fsst_constant.hpp"
#include "fsst_registration.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

namespace {

// Walks codes against `needle` (padded with 8 zero bytes beyond `n`).
class RowEquals {
 public:
  // Copies the table into fixed arrays once, so the walk of each row needs no further table
  // access. The needle is held by pointer, so `padded` must outlive this object, and it must have
  // the 8 extra bytes that the word loads may read.
  RowEquals(const FSSTSymbolTable& table, const std::vector<uint8_t>& padded, size_t n)
      : needle_(padded.data()), n_(n), nsymbols_(std::min<size_t>(table.nsymbols(), kMaxSymbols)) {
    for (size_t c = 0; c < nsymbols_; ++c) {
      // Brought into 1 to 8, so 0 becomes 1 and 12 becomes 8: a load never needs more than one
      // word, and every symbol moves `pos` forward.
      lengths_[c] = std::clamp<uint8_t>(table.symbol_lengths()[c], 1, 8);
      // Bytes above the symbol's length are cleared, since the needle's word is masked the same
      // way before the two are compared.
      words_[c] = table.symbols()[c] & symbol_mask(lengths_[c]);
    }
  }

  // Stops at the first difference, so a malformed code is an error only if the walk reaches it; a
  // row rejected earlier is simply unequal.
  TarnelResult<bool> operator()(std::span<const uint8_t> codes) const {
    size_t pos = 0;
    for (size_t i = 0; i < codes.size();) {
      const uint8_t code = codes[i++];
      if (code < nsymbols_) {
        const size_t len = lengths_[code];
        // Keeps the load below within the padding: with n = 5 and pos = 4, it reads bytes 4 to 11
        // of a 13-byte buffer.
        if (pos + len > n_) return false;
        uint64_t at = 0;
        std::memcpy(&at, needle_ + pos, sizeof(at));
        if ((at & symbol_mask(len)) != words_[code]) return false;
        pos += len;
        continue;
      }
      if (code != kEscapeCode) {
        return TarnelError::invalid_argument(
            fmt::format("FSST code {} is at or above the symbol count {}", code, nsymbols_));
      }
      // An escape is followed by its literal byte, so one at the very end has nothing to read.
      if (i == codes.size()) return TarnelError::invalid_argument("FSST codes end with an escape code");
      if (pos >= n_ || needle_[pos] != codes[i++]) return false;
      ++pos;
    }
    // Codes that run out early matched just a prefix: "ab" against "abc" ends with pos 2, not 3.
    return pos == n_;
  }

 private:
  const uint8_t* needle_;
  size_t n_;
  size_t nsymbols_;
  std::array<uint64_t, kMaxSymbols> words_{};
  std::array<uint8_t, kMaxSymbols> lengths_{};
};

// One bit per row: `row(i)` for each row, 64 rows to a word.
template <class F>
TarnelResult<BitBuffer> bits_of(uint64_t len, F&& row) {
  if (len == 0) return BitBuffer::empty();
  // Rounded up: 130 rows take 3 words, and the last one covers rows 128 and 129, its other bits
  // staying 0.
  const uint64_t words = (len + 63) / 64;
  BufferMut<uint64_t> out = BufferMut<uint64_t>::with_capacity(words);
  for (uint64_t w = 0; w < words; ++w) {
    const uint64_t first = w * 64;
    const uint64_t count = std::min<uint64_t>(64, len - first);
    uint64_t bits = 0;
    for (uint64_t k = 0; k < count; ++k) {
      TN_ASSIGN_OR_RETURN(bool b, row(first + k));
      // Row `first + k` goes to bit k, lowest bit first.
      bits |= uint64_t{b} << k;
    }
    out.push(bits);
  }
  ByteBuffer bytes = ByteBuffer::from_bytes_aligned(std::move(out).freeze().into_bytes(), Alignment(8));
  return BitBuffer::new_with_offset(std::move(bytes), len, 0);
}

TarnelResult<BitBuffer> equal_rows(const FSSTArray& view, const std::vector<uint8_t>& value, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(CheckedOffsets offsets, checked_offsets(view, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray lengths, to_primitive(view.uncompressed_lengths(), ctx));
  std::vector<uint8_t> padded = value;
  // Zero bytes for the eight-byte loads of RowEquals; the real size is passed separately, so they
  // never count as part of the value.
  padded.resize(value.size() + 8, 0);
  const RowEquals equals(*view.table(), padded, value.size());
  const std::span<const uint8_t> codes = offsets.codes->as_slice();
  return match_each_integer_ptype(offsets.offsets.ptype(), [&]<class O>() -> TarnelResult<BitBuffer> {
    const std::span<const O> o = offsets.offsets.as_slice<O>();
    return match_each_integer_ptype(lengths.ptype(), [&]<class L>() -> TarnelResult<BitBuffer> {
      const std::span<const L> l = lengths.as_slice<L>();
      return bits_of(view.len(), [&](uint64_t i) -> TarnelResult<bool> {
        // The cheap test first: a row whose length differs is settled without touching its codes.
        // Null rows get a bit as well, which the validity later covers.
        if (is_negative(l[i]) || widen(l[i]) != value.size()) return false;
        // The offsets are used without a range test here, so this depends on checked_offsets
        // having run before.
        const auto start = static_cast<size_t>(o[i]);
        return equals(codes.subspan(start, static_cast<size_t>(o[i + 1]) - start));
      });
    });
  });
}

// Against the empty string every ordering is a test of the length.
TarnelResult<BitBuffer> empty_rows(const FSSTArray& view, CompareOperator op, ExecutionCtx& ctx) {
  const uint64_t len = view.len();
  // No child is read for these, so nothing in memory bounds the length yet.
  if (op == CompareOperator::Gte || op == CompareOperator::Lt) {
    TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_full(op == CompareOperator::Gte, len));
    return std::move(bits).freeze();
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray lengths, to_primitive(view.uncompressed_lengths(), ctx));
  // Eq and Lte hold exactly for length 0, NotEq and Gt for any other. A row of length 3 gives
  // false == true, so false, under Eq and false == false, so true, under Gt.
  const bool want_empty = op == CompareOperator::Eq || op == CompareOperator::Lte;
  return match_each_integer_ptype(lengths.ptype(), [&]<class L>() -> TarnelResult<BitBuffer> {
    const std::span<const L> l = lengths.as_slice<L>();
    return bits_of(len, [&](uint64_t i) -> TarnelResult<bool> { return (l[i] == L{0}) == want_empty; });
  });
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> fsst_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                   ExecutionCtx& ctx) {
  const std::optional<Scalar> scalar = as_constant(other);
  // No result, as opposed to an error, is the answer for an operand this kernel does not handle.
  if (!scalar) return std::optional<ArrayRef>();
  if (!scalar->dtype().is_utf8() && !scalar->dtype().is_binary()) {
    return TarnelError::other("VarBinArray can only have type of Binary or Utf8");
  }
  const std::optional<ConstantBytes> constant = constant_bytes(other);
  if (!constant) return std::optional<ArrayRef>();
  const FSSTArray view = *FSSTArray::from_array(array);
  BitBuffer bits;
  if (constant->bytes.empty()) {
    TN_ASSIGN_OR_RETURN(bits, empty_rows(view, op, ctx));
  } else {
    // Codes number the table's symbols and do not sort as the bytes they stand for, so an ordering
    // against a non-empty constant is left unanswered.
    if (op != CompareOperator::Eq && op != CompareOperator::NotEq) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(bits, equal_rows(view, constant->bytes, ctx));
    // Inverting flips the bits of null rows too, which has no effect as the validity attached
    // below marks them null.
    if (op == CompareOperator::NotEq) bits = ~std::move(bits);
  }
  Validity validity = view.validity();
  // A nullable constant makes the result nullable even when no row is null, hence AllValid in
  // place of NonNullable.
  if (constant->nullable && validity.kind() == Validity::Kind::NonNullable) validity = Validity::all_valid();
  return std::optional<ArrayRef>(BoolArray::make(std::move(bits), std::move(validity)).into_array());
}

namespace {

struct FsstCompare {
  using Encoding = FSST;
  static constexpr std::string_view name = "FSST";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    return fsst_compare(array, other, op, ctx);
  }
};

}  // namespace

// Ties fsst_compare to binary functions that have an FSST array as a child; the adaptor calls it
// through FsstCompare.
void register_fsst_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), FSST::id(),
                        registered_execute_parent_kernel<FSST, CompareExecuteAdaptor<FsstCompare>>());
}

}  // namespace tarnel::fsst
