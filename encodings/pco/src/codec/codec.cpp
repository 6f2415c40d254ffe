// The codec's entry points: number types, the wrapped header, opening a
// chunk and decoding its pages.
#include <fmt/format.h>

#include "chunk_meta.hpp"
#include "latents.hpp"
#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

TarnelResult<size_t> decode_page_into(const ChunkMeta& meta, std::span<const uint8_t> page, uint64_t n, void* out);

// InvalidArgument passes its message through unchanged, while the other two kinds gain a prefix
// naming the kind. The last return serves a value that matches no enumerator.
TarnelError from_pco(PcoErrorKind kind, std::string message) {
  switch (kind) {
    case PcoErrorKind::InvalidArgument: return TarnelError::invalid_argument(std::move(message));
    case PcoErrorKind::Corruption: return TarnelError::other(fmt::format("Pco Corruption error: {}", message));
    case PcoErrorKind::InsufficientData:
      return TarnelError::other(fmt::format("Pco InsufficientData error: {}", message));
  }
  return TarnelError::other(std::move(message));
}

uint32_t number_type_bits(NumberType type) {
  switch (type) {
    case NumberType::U8:
    case NumberType::I8: return 8;
    case NumberType::U16:
    case NumberType::I16:
    case NumberType::F16: return 16;
    case NumberType::U32:
    case NumberType::I32:
    case NumberType::F32: return 32;
    case NumberType::U64:
    case NumberType::I64:
    case NumberType::F64: return 64;
  }
  return 0;
}

// Takes a raw byte, so it can be tested before it is cast to NumberType. The range holds eleven
// values, as many as the types listed in number_type_bits; 0 is refused.
bool is_number_type_byte(uint8_t byte) { return byte >= 1 && byte <= 11; }

NumberKind number_kind(NumberType type) {
  switch (type) {
    case NumberType::U8:
    case NumberType::U16:
    case NumberType::U32:
    case NumberType::U64: return NumberKind::Unsigned;
    case NumberType::I8:
    case NumberType::I16:
    case NumberType::I32:
    case NumberType::I64: return NumberKind::Signed;
    case NumberType::F16:
    case NumberType::F32:
    case NumberType::F64: return NumberKind::Float;
  }
  return NumberKind::Unsigned;
}

std::vector<uint8_t> file_header() { return {4, 1}; }

// A major version below 4 is a single byte and gets minor 0; from 4 on a minor byte follows. So
// {3, ...} gives 3.0 with one byte consumed, and {4, 1} gives 4.1 with two. `consumed` may be null
// and is written only on success.
TarnelResult<FormatVersion> parse_file_header(std::span<const uint8_t> bytes, size_t* consumed) {
  if (bytes.empty()) return insufficient_data("the header");
  FormatVersion version{bytes[0], 0};
  // Tested before the minor byte is looked for, so a lone byte 5 reports a newer version and not a
  // short header. The minor version is passed on without a check.
  if (version.major > 4) {
    return from_pco(PcoErrorKind::Corruption,
                    fmt::format("format version {} is newer than this decoder reads (4.1)", version.major));
  }
  size_t len = 1;
  if (version.major >= 4) {
    if (bytes.size() < 2) return insufficient_data("the header");
    version.minor = bytes[1];
    len = 2;
  }
  if (consumed) *consumed = len;
  return version;
}

ChunkDecoder::ChunkDecoder(NumberType type, std::unique_ptr<ChunkMeta> meta) : type_(type), meta_(std::move(meta)) {}
// Defaulted in this file because ChunkMeta is complete here, which unique_ptr needs in order to
// delete it.
ChunkDecoder::~ChunkDecoder() = default;
ChunkDecoder::ChunkDecoder(ChunkDecoder&&) noexcept = default;
ChunkDecoder& ChunkDecoder::operator=(ChunkDecoder&&) noexcept = default;

TarnelResult<ChunkDecoder> ChunkDecoder::open(FormatVersion version, NumberType type, std::span<const uint8_t> bytes,
                                              size_t* consumed) {
  BitReader reader(bytes);
  TN_ASSIGN_OR_RETURN(ChunkMeta meta, ChunkMeta::read(reader, version, type));
  if (consumed) *consumed = reader.byte_pos();
  return ChunkDecoder(type, std::make_unique<ChunkMeta>(std::move(meta)));
}

// Keeps no state between calls, so pages can be decoded in any order. `n` comes from the caller,
// and `out` needs room and alignment for `n` numbers of the chunk's type.
TarnelResult<size_t> ChunkDecoder::decode_page(std::span<const uint8_t> page, uint64_t n, void* out) const {
  return decode_page_into(*meta_, page, n, out);
}

}  // namespace tarnel::pco
