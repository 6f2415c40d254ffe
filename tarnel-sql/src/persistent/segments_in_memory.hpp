#pragma once
// The reads of a file whose open read every segment. A reader that fetches
// a few rows asks for parts of a segment, which go past the segment cache
// (it holds whole segments) to the file; of such a file they are cut from
// the segment in memory instead, so that nothing is read of it after its
// open: its descriptor may be closed and its path renamed over meanwhile,
// and its scans read the version its footer came from (take_up.hpp).

#include <memory>
#include <optional>

#include <tarnel/file/open/tarnel_file.hpp>
#include <tarnel/layout/segments/segment_source.hpp>

namespace tarnel::sql {

// Whole segments from `source`; their parts cut from them, as a source
// that cannot read a part does.
class PartsOfWholeSegments final : public SegmentSource {
 public:
  explicit PartsOfWholeSegments(SegmentSourceRef source) : source_(std::move(source)) {}

  SegmentFuture request(SegmentId id) override { return source_->request(id); }
  std::optional<uint64_t> segment_len(SegmentId id) const override { return source_->segment_len(id); }

 private:
  SegmentSourceRef source_;
};

// `file`, whose reads of parts of a segment are cut from the whole segment
// when its open read every segment.
inline TarnelFile with_parts_from_memory(TarnelFile file) {
  if (!file.segments_in_memory()) return file;
  return TarnelFile(file.footer(), std::make_shared<PartsOfWholeSegments>(file.segment_source()), file.session(),
                    true);
}

}  // namespace tarnel::sql
