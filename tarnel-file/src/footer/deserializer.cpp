/*
 * Decodes the end of a file from the bytes read so far. `deserialize` calls `decode_regions`,
 * which parses the trailer and postscript if that is still to be done, checks the regions they
 * name, and returns either the decoded regions or a request for the file size or for an earlier
 * range of bytes. A request is not an error: the members keep what is known, and a later call goes
 * on from there once `prepend_data` has put the missing bytes in front. The held bytes are taken
 * as the tail of the file, so a file offset becomes a buffer index by subtracting file size minus
 * held length.
 */
#include "tarnel/file/footer/deserializer.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tarnel/compressor/trace.hpp>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/layout/serde.hpp"

namespace tarnel {
namespace {

// Put together byte by byte, so neither the host's byte order nor the alignment of `p` matters:
// bytes 0x34, 0x12 give 0x1234.
uint16_t read_u16_le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A copy of `bytes` in a buffer of its own, aligned to at least 8, so that
// the flatbuffer accessors read aligned values and decoded values may keep
// referring to it.
ByteBuffer own_copy(std::span<const uint8_t> bytes, Alignment alignment) {
  return BufferMut<uint8_t>::copy_from_aligned(bytes, std::max(alignment, Alignment(8))).freeze();
}

}  // namespace

// The trailer holds the version (2 bytes), the postscript length (2) and the magic (4), and the
// postscript lies directly in front of it. The members are set only after every step has
// succeeded, so a failed call leaves `postscript_` empty.
TarnelResult<void> FooterDeserializer::parse_trailer_and_postscript() {
  const uint64_t n = held_.len();
  if (n < EOF_SIZE) return TarnelError::other(fmt::format("Initial read must be at least EOF_SIZE ({}) bytes", EOF_SIZE));
  const uint8_t* trailer = held_.data() + (n - EOF_SIZE);
  const std::span<const uint8_t> magic(trailer + 4, 4);
  if (!std::equal(magic.begin(), magic.end(), FILE_MAGIC.begin())) {
    return TarnelError::other(fmt::format("Malformed file, invalid magic bytes, got [{}]", fmt::join(magic, ", ")));
  }
  const uint16_t version = read_u16_le(trailer);
  if (version != FILE_FORMAT_VERSION) return TarnelError::other(fmt::format("Malformed file, unsupported version {}", version));
  const uint16_t len = read_u16_le(trailer + 2);
  // A postscript that is only partly held is an error, not a `FooterReadMore`: the opening read
  // has to contain all of it.
  if (n < uint64_t{len} + EOF_SIZE) {
    return TarnelError::other(
        fmt::format("Initial read must be at least {} bytes to include the Postscript", uint64_t{len} + EOF_SIZE));
  }
  // Copied (at most 64 KiB) so the accessors read aligned values.
  const ByteBuffer bytes = own_copy({held_.data() + (n - EOF_SIZE - len), len}, Alignment(8));
  TN_ASSIGN_OR_RETURN(const fb::footer::Postscript* table, fb::root_as_postscript(bytes.as_slice()));
  TN_ASSIGN_OR_RETURN(Postscript postscript, read_postscript(*table));
  postscript_ = postscript;
  postscript_len_ = len;
  return {};
}

// Turns a region's file offset into an index of `held_`: with `first_held` 1000, offset 1200
// starts at index 200. The tests subtract instead of adding offset and length, because that sum
// could wrap around and pass.
TarnelResult<ByteBuffer> FooterDeserializer::region_bytes(const PostscriptSegment& region, uint64_t first_held) const {
  // The coverage checks of `deserialize` make this hold; it is tested again
  // here because a slice outside the held bytes must never be taken.
  if (region.offset < first_held || region.offset - first_held > held_.len() ||
      region.length > held_.len() - (region.offset - first_held)) {
    return TarnelError::other(fmt::format("Malformed file, region at offset {} with length {} lies outside the {} bytes read",
                                          region.offset, region.length, held_.len()));
  }
  return own_copy({held_.data() + (region.offset - first_held), region.length}, region.alignment);
}

TarnelResult<FooterDeserializer::RegionsStep> FooterDeserializer::decode_regions() {
  if (!postscript_) TN_TRY(parse_trailer_and_postscript());
  const Postscript& ps = *postscript_;

  // A type given by the caller wins: the embedded one is then neither required, nor counted among
  // the regions to load, nor decoded.
  const bool embedded_dtype = !dtype_.has_value();
  if (embedded_dtype && !ps.dtype) {
    return TarnelError::other("Tarnel file doesn't embed a DType and none provided to TarnelOpenOptions");
  }
  // Offsets in the postscript count from the start of the file, so nothing after this can be
  // placed without the file size. The parsed postscript is kept for the next call.
  if (!file_size_) return RegionsStep{FooterFileSizeRequired{}};
  const uint64_t file_size = *file_size_;
  const uint64_t n = held_.len();
  // Without this test the subtraction for `first_held` could wrap around.
  if (file_size < n) {
    return TarnelError::other(fmt::format("Malformed file, {} bytes were read from a file of {} bytes", n, file_size));
  }
  // A file of 10,000 bytes with 4,000 held gives 6,000.
  const uint64_t first_held = file_size - n;

  // The regions this reader uses. Each must end before the postscript, and
  // together they must cover everything from the earliest one up to the held
  // bytes: a postscript cannot make the reader load more than it names.
  std::vector<std::pair<const char*, PostscriptSegment>> regions;
  if (embedded_dtype) regions.emplace_back("dtype", *ps.dtype);
  regions.emplace_back("layout", ps.layout);
  if (ps.statistics) regions.emplace_back("statistics", *ps.statistics);
  regions.emplace_back("footer", ps.footer);
  // `min` keeps the result at 0 or above. A file of 10,000 bytes with a trailer of 8 and a
  // postscript of 92 gives 9,900, the limit that every region's end is held to.
  const uint64_t postscript_start = file_size - std::min(file_size, EOF_SIZE + postscript_len_);
  for (const auto& [name, region] : regions) {
    if (region.offset > postscript_start || region.length > postscript_start - region.offset) {
      return TarnelError::other(fmt::format(
          "Malformed file, {} region at offset {} with length {} passes the start of the postscript at {}", name,
          region.offset, region.length, postscript_start));
    }
  }
  // The coverage loop below walks the regions from front to back and needs them in offset order.
  std::ranges::sort(regions, {}, [](const auto& r) { return r.second.offset; });
  const uint64_t earliest = regions.front().second.offset;
  if (earliest < first_held) {
    // `covered` is the end of the unbroken run that starts at `earliest`. With `first_held` 6000,
    // regions 5000..5600 and 5600..6100 reach 6100 and pass; if the second began at 5700, the run
    // would stop at 5600 and the file be refused. Overlaps are allowed, and gaps at or after
    // `first_held` do not matter, since those bytes are already held.
    uint64_t covered = earliest;
    for (const auto& [name, region] : regions) {
      if (region.offset > covered) break;
      covered = std::max(covered, region.end());
    }
    if (covered < first_held) {
      return TarnelError::other(fmt::format(
          "Malformed file, the footer regions leave bytes {}..{} unnamed in front of the bytes read", covered,
          first_held));
    }
    compressor::trace::event("tarnel_file::footer::deserializer", compressor::trace::Level::Trace, [&] {
      return compressor::trace::Fields{
          {"message", fmt::format("Initial read from {} did not cover all footer segments, reading from {}",
                                  first_held, earliest)}};
    });
    // The range ends exactly where the held bytes begin, so the bytes read can be prepended
    // without a gap: `earliest` 5000 and `first_held` 6000 ask for 1000 bytes at 5000.
    return RegionsStep{FooterReadMore{earliest, first_held - earliest}};
  }

  Regions out;
  if (embedded_dtype) {
    TN_ASSIGN_OR_RETURN(ByteBuffer dtype_bytes, region_bytes(*ps.dtype, first_held));
    // The type comes before the statistics because they are decoded against it.
    TN_ASSIGN_OR_RETURN(out.dtype, DType::from_flatbuffer(std::move(dtype_bytes), session_));
  } else {
    out.dtype = *dtype_;
  }
  if (ps.statistics) {
    TN_ASSIGN_OR_RETURN(ByteBuffer stats_bytes, region_bytes(*ps.statistics, first_held));
    TN_ASSIGN_OR_RETURN(const fb::footer::FileStatistics* table, fb::root_as_file_statistics(stats_bytes.as_slice()));
    TN_ASSIGN_OR_RETURN(out.statistics, FileStatistics::from_flatbuffer(*table, out.dtype, session_));
  }
  TN_ASSIGN_OR_RETURN(out.footer_bytes, region_bytes(ps.footer, first_held));
  TN_ASSIGN_OR_RETURN(out.layout_bytes, region_bytes(ps.layout, first_held));
  out.footer_byte_size = uint64_t{ps.footer.length} + ps.layout.length;
  // `footer` points into `out.footer_bytes`, so the ids are read before `out` is moved away. The
  // segment table is left to `deserialize`.
  TN_ASSIGN_OR_RETURN(const fb::footer::Footer* footer, fb::root_as_footer(out.footer_bytes.as_slice()));
  out.layout_ids = ReadContext(read_layout_ids(*footer));
  out.array_ids = ReadContext(read_array_ids(*footer));
  return RegionsStep{std::move(out)};
}

TarnelResult<FooterStep> FooterDeserializer::deserialize() {
  TN_ASSIGN_OR_RETURN(RegionsStep step, decode_regions());
  if (auto* more = std::get_if<FooterReadMore>(&step)) return FooterStep{*more};
  if (std::holds_alternative<FooterFileSizeRequired>(step)) return FooterStep{FooterFileSizeRequired{}};
  Regions& regions = std::get<Regions>(step);
  FileLayout out;
  out.footer_byte_size = regions.footer_byte_size;
  out.statistics = std::move(regions.statistics);
  // The layout tree is built before the segment table is read: a file wrong
  // in both reports its layout.
  TN_ASSIGN_OR_RETURN(out.root, layout_from_flatbuffer(std::move(regions.layout_bytes), regions.dtype,
                                                       regions.layout_ids, regions.array_ids, session_,
                                                       session_.allow_unknown()));
  // Verified by `decode_regions`.
  const auto* footer = ::flatbuffers::GetRoot<fb::footer::Footer>(regions.footer_bytes.data());
  // `file_size_` is set here: `decode_regions` returns `Regions` only when the size is known.
  TN_ASSIGN_OR_RETURN(std::vector<SegmentSpec> specs, read_segment_specs(*footer, *file_size_));
  out.segment_specs = std::make_shared<const std::vector<SegmentSpec>>(std::move(specs));
  out.array_ids = std::move(regions.array_ids);
  return FooterStep{std::move(out)};
}

// `bytes` must be the part of the file that ends where `held_` begins, since a gap or overlap
// would shift every index computed from the held length. A postscript already parsed stays valid,
// because the tail does not change and its offsets count from the start of the file.
void FooterDeserializer::prepend_data(const ByteBuffer& bytes) {
  BufferMut<uint8_t> joined = BufferMut<uint8_t>::with_capacity_aligned(bytes.len() + held_.len(), Alignment(8));
  joined.extend_from_slice(bytes.as_slice());
  joined.extend_from_slice(held_.as_slice());
  held_ = std::move(joined).freeze();
}

}  // namespace tarnel
