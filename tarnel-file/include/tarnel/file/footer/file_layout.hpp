#pragma once
// The decoded end of a file: what the footer reader produces, what the file
// writer builds and the footer serializer stores, and what every opened file
// holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tarnel/file/footer/file_statistics.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/layout/layout.hpp"
#include "tarnel/session/array_context.hpp"

namespace tarnel {

struct FileLayout {
  // Footer region plus layout region, as read; or everything after the last
  // segment, as written.
  std::optional<uint64_t> footer_byte_size;
  LayoutRef root;
  std::shared_ptr<const std::vector<SegmentSpec>> segment_specs;
  ReadContext array_ids{{}};
  std::optional<FileStatistics> statistics;

  // The file's logical type and row count: those of the root layout.
  const DType& dtype() const { return root->dtype(); }
  uint64_t row_count() const { return root->row_count(); }
};

}  // namespace tarnel
