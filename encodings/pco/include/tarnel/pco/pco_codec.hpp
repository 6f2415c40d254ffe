#pragma once
// Our Pcodec ("Pco") codec: numbers of one type compressed as chunks, each a
// chunk metadata (mode, delta encoding, bins and tANS weights of every latent
// variable) and pages decodable on their own. The decoder reads every format
// from 0 to 4.1; the encoder writes 4.1. Every length, count and value read
// from a stream is bounded before use: a damaged stream is an error, never a
// stop or a read out of bounds.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tarnel/error/error.hpp>

namespace tarnel::pco {

// The codec's error kinds, as its callers tell them apart.
enum class PcoErrorKind : uint8_t { InvalidArgument, Corruption, InsufficientData };

// The codec's errors as ours: invalid arguments keep their kind, the others
// become "Pco {kind} error: {message}".
TarnelError from_pco(PcoErrorKind kind, std::string message);

// The number types, by their type byte in standalone files.
enum class NumberType : uint8_t {
  U32 = 1,
  U64 = 2,
  I32 = 3,
  I64 = 4,
  F32 = 5,
  F64 = 6,
  U16 = 7,
  I16 = 8,
  F16 = 9,
  U8 = 10,
  I8 = 11,
};

// The width in bits (8, 16, 32 or 64); 0 for a byte that names no type.
uint32_t number_type_bits(NumberType type);
bool is_number_type_byte(uint8_t byte);

struct FormatVersion {
  uint8_t major = 4;
  uint8_t minor = 1;
};

// The two header bytes this encoder writes.
std::vector<uint8_t> file_header();
// The version in a wrapped header; a major newer than 4 cannot be read.
// `consumed` receives the header's length (1 byte before major 4, else 2).
TarnelResult<FormatVersion> parse_file_header(std::span<const uint8_t> bytes, size_t* consumed = nullptr);

class ChunkMeta;

// A chunk's metadata parsed and validated for one number type, with the
// decode tables of its latent variables; pages are decoded through it.
class ChunkDecoder {
 public:
  // Bytes after the chunk metadata are ignored; `consumed` receives its length.
  static TarnelResult<ChunkDecoder> open(FormatVersion version, NumberType type, std::span<const uint8_t> bytes,
                                         size_t* consumed = nullptr);
  ~ChunkDecoder();
  ChunkDecoder(ChunkDecoder&&) noexcept;
  ChunkDecoder& operator=(ChunkDecoder&&) noexcept;

  NumberType type() const { return type_; }
  // Decodes a page of `n` (>= 1) numbers into `out` (n values of the type's
  // width, as their bit patterns); returns the page's length in bytes.
  TarnelResult<size_t> decode_page(std::span<const uint8_t> page, uint64_t n, void* out) const;

 private:
  ChunkDecoder(NumberType type, std::unique_ptr<ChunkMeta> meta);
  NumberType type_;
  std::unique_ptr<ChunkMeta> meta_;
};

// One compressed chunk: its metadata and its pages with their value counts.
struct EncodedChunk {
  std::vector<uint8_t> meta;
  std::vector<std::vector<uint8_t>> pages;
  std::vector<uint32_t> page_counts;
};

// Compresses `n` numbers (1 to 2^24) of `type`, given as their bit patterns,
// into one chunk of equal pages of at most `values_per_page` numbers (0:
// one page). `level` 0 to 12 bounds the work spent choosing bins (more bins
// at higher levels).
TarnelResult<EncodedChunk> compress_chunk(NumberType type, const void* values, uint64_t n, uint32_t level,
                                          uint64_t values_per_page);

// ---- Standalone files (magic "pco!") -------------------------------------------
struct StandaloneFile {
  NumberType type = NumberType::U32;  // of the chunks (or the uniform type)
  bool has_type = false;              // false for a file without chunks or a uniform type
  std::vector<uint8_t> values;        // every chunk's numbers, as bit patterns
  uint64_t count = 0;
};

// Reads every chunk up to the termination byte. A few bytes may claim
// millions of numbers (a page of constant bins costs no bits a number), so a
// reader of untrusted files passes the most numbers it will decode; a file
// that claims more is an error before the chunk past the limit is decoded.
TarnelResult<StandaloneFile> read_standalone(std::span<const uint8_t> bytes,
                                             uint64_t max_count = std::numeric_limits<uint64_t>::max());
// Writes chunks of one type (one page each) as a format-4.1 standalone file.
TarnelResult<std::vector<uint8_t>> write_standalone(NumberType type, const void* values, uint64_t n,
                                                    uint64_t values_per_chunk, uint32_t level);

}  // namespace tarnel::pco
