// The FSST array: construction with its checks, the typed handle, scalar
// access, validity, and the record's text, hash and equality.
#include "tarnel/fsst/fsst.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/array/slot_names.hpp>
#include <tarnel/array/buffer/handle_eq.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/array/array/adapter_impl.hpp>

#include "array/fsst_symbols.hpp"

namespace tarnel::fsst {

namespace {

// Builds and checks string arrays whose rows are runs of codes over one shared symbol table. The
// record holds the table, the code bytes and the row count; slot 0 holds the lengths, slot 1 the
// codes offsets and slot 2 the optional validity. `try_new` and `try_new_with_table` check the
// parts with `FSSTArray::validate` before assembling them, as `FSST::validate` does for a rebuilt
// array, while `new_with_table_unchecked` goes straight to the assembly. Reading a row takes two
// neighbouring offsets, cuts that range out of the code bytes and decodes it with the table.
bool is_string_kind(const DType& dtype) { return dtype.is_utf8() || dtype.is_binary(); }

bool is_plain_integer(const DType& dtype) { return dtype.is_int() && !dtype.is_nullable(); }

// Walks the lengths once, with `prev` as the only state. Lengths 2, 3, 3, 8, 1, 1 pass; 3, 2 fails
// because multi-byte lengths may not shrink, and 2, 1, 2 fails because nothing longer may follow a
// one-byte symbol.
TarnelResult<void> check_symbol_lengths(const FSSTSymbolTable& table) {
  if (table.nsymbols() > kMaxSymbols) {
    return TarnelError::invalid_argument("symbols array must have length <= 255");
  }
  if (table.symbol_lengths().len() != table.nsymbols()) {
    return TarnelError::invalid_argument("symbols and symbol_lengths arrays must have same length");
  }
  // Starting at 2 lets the first symbol have any length from 1 to 8. A start of 1 would read as
  // "one-byte symbols have begun" and reject every table with a multi-byte symbol.
  size_t prev = 2;
  const std::span<const uint8_t> lengths = table.symbol_lengths().as_slice();
  for (size_t i = 0; i < lengths.size(); ++i) {
    const size_t len = lengths[i];
    if (len < 1 || len > kMaxSymbolLength) {
      return TarnelError::invalid_argument(
          fmt::format("symbol length at index {} must be between 1 and 8, found {}", i, len));
    }
    if (prev == 1 && len != 1) {
      return TarnelError::invalid_argument(
          fmt::format("symbol length at index {} must be 1 after one-byte symbols begin, found {}", i, len));
    }
    // `len > 1` exempts the step down to the one-byte symbols: after 8, a 1 passes and sets `prev`
    // to 1, while after 3, a 2 is an error.
    if (prev != 1 && len > 1 && len < prev) {
      return TarnelError::invalid_argument(
          fmt::format("symbol length at index {} violates FSST symbol table ordering", i));
    }
    prev = len;
  }
  return ok();
}

// Only the last offset is read, as a scalar, so offsets of any encoding are
// checked without being executed whole.
TarnelResult<uint64_t> last_offset(const ArrayRef& offsets, ExecutionCtx& ctx) {
  // The offsets must not be empty, or `len() - 1` would wrap around; `validate` returns before
  // this call when they are.
  TN_ASSIGN_OR_RETURN(Scalar last, offsets.scalar_at(offsets.len() - 1, ctx));
  // The offsets are of an integer type: only a negative one has no size.
  if (const TarnelResult<size_t> value = last.try_into_usize(); value.ok()) return static_cast<uint64_t>(*value);
  return TarnelError::invalid_argument(fmt::format("Negative codes offset {}", last));
}

}  // namespace

// ---- symbol table ---------------------------------------------------------------------

const FsstCompressor& FSSTSymbolTable::compressor() const {
  // Built on the first call, so a table that is only decoded never takes the encoder's lookup
  // tables. Threads arriving together wait for one build, and all get a reference to the same
  // object, which lives as long as this table. `from_table` relies on the limits that
  // `check_symbol_lengths` enforces.
  std::call_once(compressor_once_, [&] {
    compressor_.emplace(FsstCompressor::from_table(symbols_.as_slice(), symbol_lengths_.as_slice()));
  });
  return *compressor_;
}

void FSSTData::fmt_debug(DebugWriter& w) const {
  // Lengths, offsets and validity live in the slots of the array, which this record cannot reach,
  // so fixed placeholders stand in for them.
  w.record("FSSTArray")
      .field("symbols", table->symbols())
      .field("symbol_lengths", table->symbol_lengths())
      .field("codes_bytes_len", static_cast<uint64_t>(codes_bytes.len()))
      .field("len", len)
      .field("uncompressed_lengths", std::string_view("<outer slot>"))
      .field("codes_offsets", std::string_view("<outer slot>"))
      .field("codes_validity", std::string_view("<outer slot>"))
      .finish();
}

// ---- the encoding's table -------------------------------------------------------------

Id FSST::id() {
  static constinit IdCell cell{"tarnel.fsst"};
  return Id::intern_static(cell);
}

// Takes loose parts instead of an array, so it can run before one exists. The checks on counts and
// types come first, and the only read of offset data comes last. Of the offsets just the last is
// compared with the code bytes; a reader of a row checks its own pair, as `scalar_at` does.
TarnelResult<void> FSSTArray::validate(const FSSTSymbolTable& table, const BufferHandle& codes_bytes,
                                       const ArrayRef& codes_offsets, Nullability codes_nullability,
                                       const ArrayRef& uncompressed_lengths, const DType& dtype, uint64_t len,
                                       ExecutionCtx& ctx) {
  if (!is_string_kind(dtype)) {
    return TarnelError::other(fmt::format("FSST arrays must be Binary or Utf8, found {}", dtype));
  }
  TN_TRY(check_symbol_lengths(table));
  // n rows need n + 1 offsets, so 4 offsets mean 3 rows. An empty offsets array counts as 0 rows,
  // which also keeps the subtraction from wrapping.
  const uint64_t ncodes = codes_offsets.is_empty() ? 0 : codes_offsets.len() - 1;
  if (ncodes != len) return TarnelError::invalid_argument("codes must have same len as outer array");
  if (uncompressed_lengths.len() != len) {
    return TarnelError::invalid_argument("uncompressed_lengths must be same len as codes");
  }
  if (!is_plain_integer(uncompressed_lengths.dtype())) {
    return TarnelError::invalid_argument(
        fmt::format("uncompressed_lengths must have integer type and cannot be nullable, found {}",
                    uncompressed_lengths.dtype()));
  }
  if (!is_plain_integer(codes_offsets.dtype())) {
    return TarnelError::invalid_argument(
        fmt::format("codes offsets must be non-nullable integer type, found {}", codes_offsets.dtype()));
  }
  // The array keeps no separate type for its codes: `validity()` and `codes()` both go by the
  // outer dtype, so a difference here would be lost once the array is built.
  if (codes_nullability != dtype.nullability()) {
    return TarnelError::invalid_argument("codes nullability must match outer dtype nullability");
  }
  // The bounds check has to read data, so it is left out when the codes or the offsets are not in
  // host memory, or when there is no last offset to read.
  if (!codes_bytes.is_on_host() || !codes_offsets.is_host() || codes_offsets.is_empty()) return ok();
  TN_ASSIGN_OR_RETURN(uint64_t last, last_offset(codes_offsets, ctx));
  // Offsets are exclusive ends, so a last offset equal to the byte count is in range. A smaller
  // one is fine too, since a slice shares the codes of the whole array: with 12 bytes, 10 and 12
  // pass and 13 fails.
  if (last > codes_bytes.len()) {
    return TarnelError::invalid_argument(
        fmt::format("Last codes offset {} exceeds codes bytes length {}", last, codes_bytes.len()));
  }
  return ok();
}

TarnelResult<void> FSST::validate(const Data& data, const DType& dtype, uint64_t len,
                                  std::span<const ArrayRef> slots) {
  // The count comes first because the next lines index the slots. An empty slot 0 or 1 ends in
  // `tarnel_stop` instead of a returned error; slot 2 may be empty and is not looked at.
  if (slots.size() != 3) return TarnelError::other(fmt::format("FSSTArray expects 3 slots, got {}", slots.size()));
  if (!slots[1]) tarnel_stop("FSSTArray codes_offsets slot");
  if (!slots[0]) tarnel_stop("FSSTArray uncompressed_lengths slot");
  if (data.len != len) return TarnelError::other(fmt::format("FSSTArray length {} != {}", data.len, len));
  // A rebuild carries no context: the array library's session reads the offsets.
  ExecutionCtx ctx(array_library_session());
  // The slots carry no nullability of the codes, so the outer one is passed and that comparison
  // holds by construction.
  return FSSTArray::validate(*data.table, data.codes_bytes, slots[1], dtype.nullability(), slots[0], dtype, len,
                             ctx);
}

TarnelResult<Validity> FSST::validity(const Data&, const ArrayRef& array) {
  return FSSTArray::from_array(array)->validity();
}

// With offsets 0, 4, 9, row 1 has the codes in bytes 4 to 8. Validity is not consulted here; the
// result speaks only of the row's codes.
TarnelResult<Scalar> FSST::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const FSSTArray view = *FSSTArray::from_array(array);
  TN_ASSIGN_OR_RETURN(Scalar start_scalar, view.codes_offsets().scalar_at(index, ctx));
  TN_ASSIGN_OR_RETURN(Scalar end_scalar, view.codes_offsets().scalar_at(index + 1, ctx));
  TN_ASSIGN_OR_RETURN(size_t start, start_scalar.try_into_usize());
  TN_ASSIGN_OR_RETURN(size_t end, end_scalar.try_into_usize());
  const ByteBuffer& codes = data.codes_bytes.expect_host();
  // `validate` looked at the last offset alone, so this pair may still be out of order or too
  // large. Without the check `end - start` could wrap and `subspan` would reach outside the codes.
  if (start > end || end > codes.len()) {
    return TarnelError::invalid_argument(
        fmt::format("Codes offsets {}..{} of row {} are out of range for {} bytes", start, end, index, codes.len()));
  }
  TN_ASSIGN_OR_RETURN(std::vector<uint8_t> value,
                      data.table->decoder().decompress_value(codes.as_slice().subspan(start, end - start)));
  return varbin_scalar(ByteBuffer::from_vec(std::move(value)), array.dtype());
}

std::string FSST::slot_name(const Data&, size_t slot) {
  // The order must match the slot numbers used by `parts_of` and the accessors.
  static constexpr std::string_view kNames[] = {"uncompressed_lengths", "codes_offsets", "codes_validity"};
  return fixed_slot_name(kNames, slot);
}

std::vector<BufferHandle> FSST::buffers(const Data& data) {
  // The order is a contract: `with_buffers` and the plug-in's `build` pick these buffers by
  // position.
  return {BufferHandle(symbols_as_bytes(data.table->symbols())), BufferHandle(data.table->symbol_lengths()),
          data.codes_bytes};
}

TarnelResult<FSSTData> FSST::with_buffers(const Data& data, const ArrayRef&, std::vector<BufferHandle> buffers) {
  TN_TRY(plugin_input::buffer_count(buffers, 3, "Expected 3 buffers, got {}"));
  TN_ASSIGN_OR_RETURN(SymbolTableRef table, symbol_table_from_buffers(buffers[0], buffers[1]));
  // No buffer holds the row count, so it is carried over from the old record.
  return FSSTData{std::move(table), std::move(buffers[2]), data.len};
}

void FSST::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("len: {}, nsymbols: {}", data.len, data.table->nsymbols());
}

void FSST::hash(const Data& data, Hasher& h, EqPrecision precision) {
  // Hashes the same three buffers that `eq` compares, so equal records get equal hashes; a buffer
  // added to one must be added to the other. The row count and the slots take part in neither.
  hash_buffer(BufferHandle(symbols_as_bytes(data.table->symbols())), h, precision);
  hash_buffer(BufferHandle(data.table->symbol_lengths()), h, precision);
  hash_buffer(data.codes_bytes, h, precision);
}

bool FSST::eq(const Data& a, const Data& b, EqPrecision precision) {
  return buffer_eq(BufferHandle(symbols_as_bytes(a.table->symbols())),
                   BufferHandle(symbols_as_bytes(b.table->symbols())), precision) &&
         buffer_eq(BufferHandle(a.table->symbol_lengths()), BufferHandle(b.table->symbol_lengths()), precision) &&
         buffer_eq(a.codes_bytes, b.codes_bytes, precision);
}

// ---- typed handle ---------------------------------------------------------------------

namespace {

ArrayParts<FSST> parts_of(DType dtype, SymbolTableRef table, const VarBinArray& codes, ArrayRef lengths) {
  // Read before `lengths` is moved into its slot.
  const uint64_t len = lengths.len();
  ArraySlots slots(3);
  slots[0] = std::move(lengths);
  slots[1] = codes.offsets();
  slots[2] = codes.validity().to_slot(len);
  return ArrayParts<FSST>{FSSTData{std::move(table), codes.bytes(), len}, std::move(dtype), len, std::move(slots),
                          std::nullopt};
}

}  // namespace

TarnelResult<ArrayRef> FSSTArray::try_new(DType dtype, Buffer<uint64_t> symbols, ByteBuffer symbol_lengths,
                                          const VarBinArray& codes, ArrayRef uncompressed_lengths,
                                          ExecutionCtx& ctx) {
  return try_new_with_table(std::move(dtype),
                            std::make_shared<const FSSTSymbolTable>(std::move(symbols), std::move(symbol_lengths)),
                            codes, std::move(uncompressed_lengths), ctx);
}

TarnelResult<ArrayRef> FSSTArray::try_new_with_table(DType dtype, SymbolTableRef table, const VarBinArray& codes,
                                                     ArrayRef uncompressed_lengths, ExecutionCtx& ctx) {
  // The row count is taken from the lengths, so what this call really tests is that the codes have
  // as many rows. Everything is only borrowed until the checks pass; the moves follow.
  TN_TRY(validate(*table, codes.bytes(), codes.offsets(), codes.dtype().nullability(), uncompressed_lengths, dtype,
                  uncompressed_lengths.len(), ctx));
  return tarnel::into_array(parts_of(std::move(dtype), std::move(table), codes, std::move(uncompressed_lengths)));
}

// The caller vouches for all that `validate` would have checked, including the order of the symbol
// lengths and the bound on the offsets.
ArrayRef FSSTArray::new_with_table_unchecked(DType dtype, SymbolTableRef table, const VarBinArray& codes,
                                             ArrayRef uncompressed_lengths) {
  return tarnel::into_array(parts_of(std::move(dtype), std::move(table), codes, std::move(uncompressed_lengths)));
}

std::optional<FSSTArray> FSSTArray::from_array(ArrayRef array) {
  // Callers that dereference the result unasked must already know the encoding is FSST.
  if (!array.is<FSST>()) return std::nullopt;
  return FSSTArray(std::move(array));
}

const ArrayRef& FSSTArray::uncompressed_lengths() const {
  const ArrayRef& slot = array_.slots()[0];
  if (!slot) tarnel_stop("FSSTArray uncompressed_lengths slot");
  return slot;
}

const ArrayRef& FSSTArray::codes_offsets() const {
  const ArrayRef& slot = array_.slots()[1];
  if (!slot) tarnel_stop("FSSTArray codes_offsets slot");
  return slot;
}

Validity FSSTArray::validity() const {
  // Slot 2 is read for a nullable dtype only, so a non-nullable array never depends on its
  // content.
  if (!dtype().is_nullable()) return Validity::non_nullable();
  return Validity::from_slot(array_.slots()[2], Nullability::Nullable);
}

VarBinArray FSSTArray::codes() const {
  // Shares the offsets and code bytes without decoding. The type is Binary even for a Utf8 array,
  // because codes are not text: the escape code 255 never occurs in valid UTF-8.
  return VarBinArray::new_unchecked(codes_offsets(), codes_bytes(), DType::binary(dtype().nullability()), validity());
}

}  // namespace tarnel::fsst

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::fsst::FSST>;
