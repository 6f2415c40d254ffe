/*
 * Writes and reads the length-prefixed metadata blob. Both directions share the same limits and
 * the same memcpy helpers; decoding moves one cursor through the blob, so reads must come in
 * exactly the order of the writes.
 */
#include "metadata_blob.hpp"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace tarnel::arrow::detail {

namespace {

// Beyond these the blob is taken for garbage rather than read.
constexpr int32_t kMaxEntries = 1 << 20;
// The encoder obeys this too, so a blob it writes passes the decoder's checks, and the casts of
// sizes to int32 cannot overflow.
constexpr int32_t kMaxTextBytes = 1 << 30;

void put_i32(std::string& out, int32_t v) {
  char bytes[4];
  std::memcpy(bytes, &v, 4);
  out.append(bytes, 4);
}

// Copied with memcpy because a length that follows text can sit at an unaligned address.
int32_t get_i32(const char*& p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  p += 4;
  return v;
}

TarnelResult<std::string> get_text(const char*& p, const char* what) {
  const int32_t len = get_i32(p);
  if (len < 0 || len > kMaxTextBytes)
    return TarnelError::from_arrow(fmt::format("Invalid metadata: {} length {}", what, len));
  std::string text(p, static_cast<size_t>(len));
  p += len;
  return text;
}

}  // namespace

TarnelResult<std::string> encode_metadata(const Metadata& metadata) {
  std::string out;
  if (metadata.empty()) return out;
  if (metadata.size() > static_cast<size_t>(kMaxEntries))
    return TarnelError::from_arrow(fmt::format("Too many metadata entries to export: {}", metadata.size()));
  // One entry "a" = "bc" takes 4 + 4 + 1 + 4 + 2 = 15 bytes, with no terminator or padding.
  put_i32(out, static_cast<int32_t>(metadata.size()));
  for (const auto& [k, v] : metadata.entries()) {
    if (k.size() > static_cast<size_t>(kMaxTextBytes) || v.size() > static_cast<size_t>(kMaxTextBytes))
      return TarnelError::from_arrow("Metadata entry too long to export");
    put_i32(out, static_cast<int32_t>(k.size()));
    out += k;
    put_i32(out, static_cast<int32_t>(v.size()));
    out += v;
  }
  return out;
}

TarnelResult<Metadata> decode_metadata(const char* blob) {
  if (blob == nullptr) return Metadata();
  const char* p = blob;
  const int32_t n = get_i32(p);
  if (n < 0 || n > kMaxEntries) return TarnelError::from_arrow(fmt::format("Invalid metadata: entry count {}", n));
  std::vector<Metadata::Entry> entries;
  // A count of 1000000 reserves 64 entries; the vector grows further only as entries are really
  // read.
  entries.reserve(static_cast<size_t>(std::min(n, int32_t{64})));  // a garbage count must not allocate much up front
  for (int32_t i = 0; i < n; ++i) {
    TN_ASSIGN_OR_RETURN(std::string key, get_text(p, "key"));
    TN_ASSIGN_OR_RETURN(std::string value, get_text(p, "value"));
    entries.emplace_back(std::move(key), std::move(value));
  }
  return Metadata(std::move(entries));
}

}  // namespace tarnel::arrow::detail
