#pragma once
// The footer's segments, each with the path of the layout that lists it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnel/error/error.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/layout/layout.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel::tui::inspect {

struct SegmentSummary {
  uint64_t index = 0;
  uint64_t offset = 0;
  uint64_t end_offset = 0;
  uint32_t length = 0;
  uint64_t alignment = 1;
  std::optional<std::string> path;  // none when no layout lists the segment
};

struct FooterSummary {
  uint64_t total_segments = 0;
  uint64_t total_data_size = 0;
  std::vector<SegmentSummary> segments;
};

// Each segment with the path of the layout that lists it: a breadth-first walk
// from the root, so a segment listed twice keeps the path of the later visit.
// Children that cannot be decoded are skipped. A layout that lists a segment
// the footer does not have makes the footer corrupt.
TarnelResult<FooterSummary> summarize_footer(const LayoutRef& root, const std::vector<SegmentSpec>& specs);

// Opens the file through the session's open options and summarises its footer.
TarnelResult<FooterSummary> read_footer_summary(const TarnelSession& session, const std::string& path);

// The "=== Footer Segments ===" section of the text report.
std::string footer_section_text(const FooterSummary& footer);

nlohmann::ordered_json footer_json(const FooterSummary& footer);

}  // namespace tarnel::tui::inspect
