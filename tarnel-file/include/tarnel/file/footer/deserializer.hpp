#pragma once
// Decoding the end of a file without doing any I/O. The caller hands over
// the last bytes of the file and calls `deserialize` until it completes; a
// step either completes, asks for the file size, or names the one byte range
// directly in front of the held bytes that must be read and prepended. The
// first such range reaches back to the earliest region the postscript names,
// so at most one further read is ever asked for.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/file/footer/file_layout.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/session/array_context.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

struct FooterReadMore {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const FooterReadMore&) const = default;
};
struct FooterFileSizeRequired {};

using FooterStep = std::variant<FileLayout, FooterReadMore, FooterFileSizeRequired>;

class FooterDeserializer {
 public:
  FooterDeserializer(ByteBuffer initial_read, TarnelSession session)
      : held_(std::move(initial_read)), session_(std::move(session)) {}

  // The total length of the file; at least the number of held bytes.
  FooterDeserializer& with_size(uint64_t file_size) & {
    file_size_ = file_size;
    return *this;
  }
  FooterDeserializer&& with_size(uint64_t file_size) && { return std::move(with_size(file_size)); }
  // A logical type given by the caller; it takes precedence over the
  // embedded one, which is then neither read nor decoded.
  FooterDeserializer& with_dtype(DType dtype) & {
    dtype_ = std::move(dtype);
    return *this;
  }
  FooterDeserializer&& with_dtype(DType dtype) && { return std::move(with_dtype(std::move(dtype))); }

  // One step: the decoded end with its layout tree, or what must come first.
  TarnelResult<FooterStep> deserialize();

  // `bytes` are the bytes directly in front of the held ones in the file (as
  // `FooterReadMore` names them).
  void prepend_data(const ByteBuffer& bytes);

  // The bytes held so far; their last byte is the last byte of the file.
  const ByteBuffer& held() const { return held_; }
  const std::optional<Postscript>& postscript() const { return postscript_; }

 private:
  // The regions decoded before the layout tree is built, each in a buffer
  // of its own.
  struct Regions {
    DType dtype;
    std::optional<FileStatistics> statistics;
    ByteBuffer footer_bytes;  // a verified `Footer` table
    ByteBuffer layout_bytes;
    ReadContext layout_ids{{}};
    ReadContext array_ids{{}};
    uint64_t footer_byte_size = 0;  // footer region + layout region
  };
  using RegionsStep = std::variant<Regions, FooterReadMore, FooterFileSizeRequired>;

  TarnelResult<void> parse_trailer_and_postscript();
  TarnelResult<ByteBuffer> region_bytes(const PostscriptSegment& region, uint64_t first_held) const;
  // Everything up to the identifier lists, in decoding order.
  TarnelResult<RegionsStep> decode_regions();

  ByteBuffer held_;
  TarnelSession session_;
  std::optional<DType> dtype_;
  std::optional<uint64_t> file_size_;
  std::optional<Postscript> postscript_;
  uint16_t postscript_len_ = 0;
};

}  // namespace tarnel
