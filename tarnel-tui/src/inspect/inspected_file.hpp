#pragma once
// The end of a file read from the outside in, with plain reads and our own
// checks: the 8-byte trailer and the postscript it points to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarnel/error/error.hpp"

namespace tarnel::tui::inspect {

inline constexpr uint64_t kEofSize = 8;
inline constexpr uint16_t kCurrentVersion = 1;
// The largest postscript the initial read of an open can reach beside the trailer.
inline constexpr uint16_t kMaxPostscriptSize = 65527;
inline constexpr char kMagic[4] = {'T', 'R', 'N', 'L'};

struct EofMarker {
  uint16_t version = 0;
  uint16_t postscript_size = 0;
  uint8_t magic_bytes[4] = {};
  bool valid_magic = false;

  // The magic as text, or "<invalid utf8>".
  std::string magic_text() const;
};

struct SegmentSpecSummary {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint64_t alignment = 1;  // bytes
};

struct PostscriptSummary {
  std::optional<SegmentSpecSummary> dtype;
  SegmentSpecSummary layout;
  std::optional<SegmentSpecSummary> statistics;
  SegmentSpecSummary footer;
};

// Decodes a postscript flatbuffer; every failure is a `TarnelError` of kind
// Other with the report's wording. An alignment exponent of 64 or more has no
// byte value and is reported as corrupt.
TarnelResult<PostscriptSummary> parse_postscript(std::span<const uint8_t> bytes);

class InspectedFile {
 public:
  // Opens a regular file for reading and finds its size.
  static TarnelResult<InspectedFile> open(const std::string& path);
  InspectedFile(InspectedFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
  }
  InspectedFile& operator=(InspectedFile&&) = delete;
  ~InspectedFile();

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }

  TarnelResult<EofMarker> read_eof();
  TarnelResult<PostscriptSummary> read_postscript(uint16_t postscript_size);

 private:
  InspectedFile(std::string path, int fd, uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace tarnel::tui::inspect
