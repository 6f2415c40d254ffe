// Standalone files: the magic, a version, an optional uniform type and a
// count hint, the wrapped header, then chunks of one page each up to a
// termination byte.
#include <bit>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "bits.hpp"
#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

namespace {

// Compared and written as exactly four bytes: the array has no terminating zero.
constexpr uint8_t kMagic[4] = {'p', 'c', 'o', '!'};
// The largest count the three length bytes of a chunk can express, as they hold the count less
// one: 2^24 is stored as FF FF FF.
constexpr uint64_t kMaxChunk = uint64_t{1} << 24;

}  // namespace

// Past the magic, pos marks the next unread byte and moves on as parts are parsed, while the
// values of all chunks are appended to one buffer of raw bytes. An error in a later chunk returns
// no values from the earlier ones.
TarnelResult<StandaloneFile> read_standalone(std::span<const uint8_t> bytes, uint64_t max_count) {
  if (bytes.size() < 5) return insufficient_data("the standalone header");
  if (std::memcmp(bytes.data(), kMagic, 4) != 0) return corruption("not a standalone file (no pco! magic)");
  StandaloneFile file;
  size_t pos = 4;
  const uint8_t version = bytes[pos];
  // Below 2 the byte is not consumed: pos stays at 4 and parse_file_header starts at this same
  // byte.
  if (version >= 2) {
    if (version > 3) return corruption(fmt::format("unknown standalone version {}", version));
    ++pos;
    if (version >= 3) {
      if (pos >= bytes.size()) return insufficient_data("the uniform type");
      const uint8_t uniform = bytes[pos++];
      if (uniform != 0) {
        if (!is_number_type_byte(uniform)) return corruption(fmt::format("unknown uniform type {}", uniform));
        file.type = static_cast<NumberType>(uniform);
        file.has_type = true;
      }
    }
    BitReader r(bytes, uint64_t{pos} * 8);
    TN_ASSIGN_OR_RETURN(uint64_t q, r.read(6, "the count hint"));
    // The six bits hold the width less one, so 0 to 63 mean 1 to 64 bits. The hint itself is
    // dropped and sizes nothing; it is read to get past it.
    TN_TRY(r.read(static_cast<uint32_t>(q + 1), "the count hint"));
    TN_TRY(r.align_zero("the count hint"));
    pos = r.byte_pos();
  }
  size_t header_len = 0;
  TN_ASSIGN_OR_RETURN(FormatVersion format, parse_file_header(bytes.subspan(std::min(pos, bytes.size())), &header_len));
  pos += header_len;
  // Saved before the loop because the first chunk sets has_type too; it decides which of the two
  // mismatch errors is reported.
  const bool uniform = file.has_type;
  while (true) {
    if (pos >= bytes.size()) return insufficient_data("a chunk type");
    const uint8_t type_byte = bytes[pos++];
    if (type_byte == 0) break;
    if (!is_number_type_byte(type_byte)) return corruption(fmt::format("unknown chunk type {}", type_byte));
    const NumberType type = static_cast<NumberType>(type_byte);
    if (uniform && type != file.type) return corruption("chunk type differs from the uniform type");
    if (file.has_type && type != file.type) return corruption("chunks of different types");
    file.type = type;
    file.has_type = true;
    if (bytes.size() - pos < 3) return insufficient_data("a chunk length");
    // Little-endian count less one: bytes FF 03 00 give 1023 + 1 = 1024, so a chunk of zero
    // numbers cannot be expressed.
    const uint64_t n = (uint64_t{bytes[pos]} | uint64_t{bytes[pos + 1]} << 8 | uint64_t{bytes[pos + 2]} << 16) + 1;
    pos += 3;
    if (n > kMaxChunk) return corruption("chunk too long");
    // Written as a subtraction so that no sum can overflow; it cannot wrap, because file.count
    // grows only after passing this check. It must also stay ahead of the allocation sized by n.
    if (n > max_count - file.count) {
      return corruption(fmt::format("the file holds more than {} numbers, the most this reader decodes", max_count));
    }
    size_t meta_len = 0;
    TN_ASSIGN_OR_RETURN(ChunkDecoder decoder, ChunkDecoder::open(format, type, bytes.subspan(pos), &meta_len));
    pos += meta_len;
    const size_t width = number_type_bits(type) / 8;
    // Not filled first: a damaged page fails before a byte of it is written.
    const std::unique_ptr<uint8_t[]> values(new uint8_t[n * width]);
    TN_ASSIGN_OR_RETURN(size_t page_len, decoder.decode_page(bytes.subspan(pos), n, values.get()));
    file.values.insert(file.values.end(), values.get(), values.get() + n * width);
    pos += page_len;
    file.count += n;
  }
  return file;
}

TarnelResult<std::vector<uint8_t>> write_standalone(NumberType type, const void* values, uint64_t n,
                                                    uint64_t values_per_chunk, uint32_t level) {
  // A step of zero would keep the loop below at the same start forever.
  if (values_per_chunk == 0 || values_per_chunk > kMaxChunk) {
    return from_pco(PcoErrorKind::InvalidArgument, "chunks hold 1 to 2^24 numbers");
  }
  BitWriter w;
  for (uint8_t b : kMagic) w.write(b, 8);
  w.write(3, 8);
  w.write(static_cast<uint8_t>(type), 8);
  // For n = 1000 the width is 10, so 9 goes into the six bits and 1000 into the next ten. Zero has
  // bit width 0, for which q - 1 would wrap, so it is written as one zero bit.
  const uint32_t q = n == 0 ? 1 : static_cast<uint32_t>(std::bit_width(n));
  w.write(q - 1, 6);
  w.write(n, q);
  w.align();
  std::vector<uint8_t> out = std::move(w).finish();
  for (uint8_t b : file_header()) out.push_back(b);
  const size_t width = number_type_bits(type) / 8;
  const uint8_t* bytes = static_cast<const uint8_t*>(values);
  for (uint64_t start = 0; start < n; start += values_per_chunk) {
    const uint64_t count = std::min(values_per_chunk, n - start);
    TN_ASSIGN_OR_RETURN(EncodedChunk chunk, compress_chunk(type, bytes + start * width, count, level, 0));
    out.push_back(static_cast<uint8_t>(type));
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>((count - 1) >> (8 * i)));
    out.insert(out.end(), chunk.meta.begin(), chunk.meta.end());
    // No page count is stored and read_standalone decodes one page per chunk, so pages[0] has to
    // hold all count values.
    out.insert(out.end(), chunk.pages[0].begin(), chunk.pages[0].end());
  }
  // Ends the reader's loop; when n is 0 it directly follows the header.
  out.push_back(0);
  return out;
}

}  // namespace tarnel::pco
