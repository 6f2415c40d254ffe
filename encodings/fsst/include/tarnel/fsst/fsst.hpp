#pragma once
// FSST arrays ("tarnel.fsst"): a Utf8 or Binary column stored as one-byte
// codes over a shared symbol table (fsst_codec.hpp). Slot 0
// ("uncompressed_lengths") holds each row's decoded byte length, slot 1
// ("codes_offsets") the len + 1 offsets of each row's codes in the codes
// bytes, slot 2 ("codes_validity") the validity when it is an array. The
// buffers are "symbols" (8 bytes per symbol), "symbol_lengths" (1 byte per
// symbol) and "compressed_codes".
//
// Construction checks the table's shape, the slots' types and lengths and
// the last offset against the codes bytes. The per-row offsets and lengths
// are checked where they are walked (decode, kernels), so a damaged file
// gives an error there, never a read out of range.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/arrays/varbin/varbin.hpp>
#include <tarnel/buffer/buffer.hpp>
#include <tarnel/buffer/buffer_handle.hpp>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

// One table, shared by every array derived from the same compressed column.
class FSSTSymbolTable {
 public:
  FSSTSymbolTable(Buffer<uint64_t> symbols, ByteBuffer symbol_lengths)
      : symbols_(std::move(symbols)), symbol_lengths_(std::move(symbol_lengths)) {}

  const Buffer<uint64_t>& symbols() const { return symbols_; }
  const ByteBuffer& symbol_lengths() const { return symbol_lengths_; }
  size_t nsymbols() const { return symbols_.len(); }
  // The encoder of this table, built on first use (constants to compare with).
  const FsstCompressor& compressor() const;
  FsstDecoder decoder() const { return FsstDecoder(symbols_.as_slice(), symbol_lengths_.as_slice()); }

 private:
  Buffer<uint64_t> symbols_;
  ByteBuffer symbol_lengths_;
  mutable std::once_flag compressor_once_;
  mutable std::optional<FsstCompressor> compressor_;
};

using SymbolTableRef = std::shared_ptr<const FSSTSymbolTable>;

struct FSSTData {
  SymbolTableRef table;
  BufferHandle codes_bytes;
  uint64_t len = 0;

  // FSSTArray { symbols: Buffer<u64> { .. }, symbol_lengths: .., codes_bytes_len: .., len: .., ... }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct FSST {
  using Data = FSSTData;
  static constexpr std::string_view type_name = "tarnel_fsst::array::FSST";
  static Id id();

  // The construction checks, for every rebuild from parts.
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // One row's codes decoded.
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static std::vector<BufferHandle> buffers(const Data& data);
  static std::vector<std::string> buffer_names(const Data&) { return {"symbols", "symbol_lengths", "compressed_codes"}; }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  // "len: 5, nsymbols: 3"
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Slices and casts without decoding (fsst_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Decoded straight into a view builder; other builders take the canonical form.
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  // Decoding to the view array (fsst_canonical.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class FSSTArray {
 public:
  static Id id() { return FSST::id(); }

  // Checked construction; `codes` is a Binary offset array with the
  // nullability of `dtype`, `uncompressed_lengths` one integer per row.
  static TarnelResult<ArrayRef> try_new(DType dtype, Buffer<uint64_t> symbols, ByteBuffer symbol_lengths,
                                        const VarBinArray& codes, ArrayRef uncompressed_lengths, ExecutionCtx& ctx);
  static TarnelResult<ArrayRef> try_new_with_table(DType dtype, SymbolTableRef table, const VarBinArray& codes,
                                                   ArrayRef uncompressed_lengths, ExecutionCtx& ctx);
  // For parts derived from a valid array.
  static ArrayRef new_with_table_unchecked(DType dtype, SymbolTableRef table, const VarBinArray& codes,
                                           ArrayRef uncompressed_lengths);
  // The construction checks over loose parts; the last offset is read with
  // `ctx`, whatever array holds the offsets.
  static TarnelResult<void> validate(const FSSTSymbolTable& table, const BufferHandle& codes_bytes,
                                     const ArrayRef& codes_offsets, Nullability codes_nullability,
                                     const ArrayRef& uncompressed_lengths, const DType& dtype, uint64_t len,
                                     ExecutionCtx& ctx);

  static std::optional<FSSTArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const DType& dtype() const { return array_.dtype(); }
  const FSSTData& data() const { return array_.data<FSST>(); }
  const SymbolTableRef& table() const { return data().table; }
  const BufferHandle& codes_bytes() const { return data().codes_bytes; }
  // Stop when absent ("FSSTArray uncompressed_lengths slot", "FSSTArray codes_offsets slot").
  const ArrayRef& uncompressed_lengths() const;
  const ArrayRef& codes_offsets() const;
  Validity validity() const;
  // The codes as a Binary offset array with the array's nullability.
  VarBinArray codes() const;

 private:
  explicit FSSTArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

}  // namespace tarnel::fsst

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::fsst::FSST>::table;
