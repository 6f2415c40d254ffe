/*
 * Renders a footer summary in two forms, an aligned text table and a JSON object. The table is
 * made in two passes, the first finding the largest values so that the column widths are known
 * before the heading is printed. A segment without a path stays visible in both, as "<missing>" in
 * the text and null in the JSON.
 */
#include <fmt/format.h>

#include <algorithm>

#include "inspect/footer_summary.hpp"
#include "tarnel/utils/escape.hpp"

namespace tarnel::tui::inspect {
namespace {

// Counts characters without building the string; zero takes one digit.
size_t digits(uint64_t v) { return fmt::formatted_size("{}", v); }

}  // namespace

std::string footer_section_text(const FooterSummary& footer) {
  std::string out = "\n=== Footer Segments ===\n";
  out += fmt::format("Total segments: {}\n", footer.total_segments);
  out += fmt::format("Total data size: {} bytes\n", footer.total_data_size);
  out += "\nSegment details:\n\n";
  // Returning here also guards the `back()` call below, which needs at least one segment.
  if (footer.segments.empty()) return out + "<no segments>\n";

  uint64_t max_length = 0, max_alignment = 0;
  for (const auto& s : footer.segments) {
    max_length = std::max<uint64_t>(max_length, s.length);
    max_alignment = std::max(max_alignment, s.alignment);
  }
  const uint64_t last_offset = footer.segments.back().offset;
  // last_offset + max_length cannot overflow: lengths are 32-bit, and a sum
  // past 2^64 would need an offset no file holds; saturate all the same.
  const uint64_t widest_end = last_offset > UINT64_MAX - max_length ? UINT64_MAX : last_offset + max_length;
  const size_t wi = digits(footer.segments.size());
  const size_t ws = digits(last_offset);
  // An upper bound for the last segment's end: offset 980 with a longest length of 50 gives 1030,
  // so End takes four columns where Start takes three.
  const size_t we = digits(widest_end);
  // The minimums 6 and 5 are the widths of the headings "Length" and "Align".
  const size_t wl = std::max<size_t>(digits(max_length), 6);
  const size_t wa = std::max<size_t>(digits(max_alignment), 5);

  // Start is right-aligned and End left-aligned, so the numbers meet at the two dots.
  out += fmt::format("{:>{}}  {:>{}}..{:<{}}  {:>{}}  {:>{}}  Path\n", "#", wi, "Start", ws, "End", we, "Length", wl,
                     "Align", wa);
  for (const auto& s : footer.segments) {
    out += fmt::format("{:>{}}  {:>{}}..{:<{}}  {:>{}}  {:>{}}  {}\n", s.index, wi, s.offset, ws, s.end_offset, we,
                       s.length, wl, s.alignment, wa, s.path ? terminal_text(*s.path) : std::string("<missing>"));
  }
  return out;
}

nlohmann::ordered_json footer_json(const FooterSummary& footer) {
  // Made an array explicitly, so a footer without segments yields [] and not null.
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  for (const auto& s : footer.segments) {
    nlohmann::ordered_json entry;
    entry["index"] = s.index;
    entry["offset"] = s.offset;
    entry["end_offset"] = s.end_offset;
    entry["length"] = s.length;
    entry["alignment"] = s.alignment;
    entry["path"] = s.path ? nlohmann::ordered_json(*s.path) : nlohmann::ordered_json(nullptr);
    segments.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["total_segments"] = footer.total_segments;
  out["total_data_size"] = footer.total_data_size;
  out["segments"] = std::move(segments);
  return out;
}

}  // namespace tarnel::tui::inspect
