/*
 * Turns the bytes of a postscript into a `PostscriptSummary` of plain numbers, with alignment
 * exponents expanded to byte counts. Layout and footer are required, while dtype and statistics
 * may be absent and then stay empty optionals. The segments are taken in a fixed order and the
 * first bad one ends the parse with its error, so a caller gets a full summary or none.
 */
#include <fmt/format.h>

#include "inspect/inspected_file.hpp"
#include "tarnel/flatbuffers/footer.hpp"

namespace tarnel::tui::inspect {
namespace {

// 2^exponent bytes; 64 and above cannot be a byte count.
TarnelResult<SegmentSpecSummary> summarize(const fb::footer::PostscriptSegment& segment, const char* name) {
  const unsigned exponent = segment.alignment_exponent();
  // Tested before the shift, because shifting a 64-bit value by 64 or more is undefined. Exponent
  // 3 gives 8 bytes; 63, the largest accepted, gives 2^63.
  if (exponent >= 64) {
    return TarnelError::other(
        fmt::format("Postscript {} segment is corrupt: alignment exponent {} is 64 or more", name, exponent));
  }
  return SegmentSpecSummary{segment.offset(), segment.length(), uint64_t{1} << exponent};
}

}  // namespace

TarnelResult<PostscriptSummary> parse_postscript(std::span<const uint8_t> bytes) {
  auto root = fb::root_as_postscript(bytes);
  if (!root.ok()) {
    return TarnelError::other(fmt::format("Failed to parse postscript flatbuffer: {}", root.error().to_string()));
  }
  const fb::footer::Postscript& postscript = **root;
  PostscriptSummary summary;
  if (postscript.dtype() != nullptr) {
    TN_ASSIGN_OR_RETURN(summary.dtype, summarize(*postscript.dtype(), "DType"));
  }
  if (postscript.layout() == nullptr) return TarnelError::other("Postscript missing layout segment");
  TN_ASSIGN_OR_RETURN(summary.layout, summarize(*postscript.layout(), "Layout"));
  if (postscript.statistics() != nullptr) {
    TN_ASSIGN_OR_RETURN(summary.statistics, summarize(*postscript.statistics(), "Statistics"));
  }
  if (postscript.footer() == nullptr) return TarnelError::other("Postscript missing footer segment");
  TN_ASSIGN_OR_RETURN(summary.footer, summarize(*postscript.footer(), "Footer"));
  return summary;
}

}  // namespace tarnel::tui::inspect
