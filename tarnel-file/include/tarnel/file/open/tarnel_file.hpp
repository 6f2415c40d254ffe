#pragma once
// An opened file: its decoded end and the read path every segment read of
// it goes through. Copies share everything.

#include <memory>
#include <mutex>
#include <optional>

#include "tarnel/file/footer/file_layout.hpp"
#include "tarnel/layout/layout_reader.hpp"
#include "tarnel/layout/segments/segment_source.hpp"
#include "tarnel/scan/scan_builder.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

class TarnelFile {
 public:
  // `segments_in_memory`: the reads of the file's end held every segment.
  TarnelFile(FileLayout footer, SegmentSourceRef segment_source, TarnelSession session,
             bool segments_in_memory = false)
      : footer_(std::move(footer)),
        segment_source_(std::move(segment_source)),
        session_(std::move(session)),
        segments_in_memory_(segments_in_memory) {}

  const FileLayout& footer() const { return footer_; }
  const DType& dtype() const { return footer_.dtype(); }
  uint64_t row_count() const { return footer_.row_count(); }
  const SegmentSourceRef& segment_source() const { return segment_source_; }
  const TarnelSession& session() const { return session_; }
  // Whether every segment is served from what the open read: a reader then
  // needs the file's bytes only for ranges of a segment (row fetches).
  bool segments_in_memory() const { return segments_in_memory_; }

  // The file with an empty shared-reader cell: the next `layout_reader`
  // stores the reader it builds, and later calls return that one.
  TarnelFile with_shared_layout_reader() &&;

  // The root reader of the layout tree; wrapped in a reader that prunes the
  // whole file by its statistics when the file has any.
  TarnelResult<LayoutReaderRef> layout_reader() const;
  // A scan of every row of the file through `layout_reader`.
  TarnelResult<ScanBuilder> scan() const;

 private:
  struct SharedReader {
    std::mutex lock;
    std::optional<LayoutReaderRef> reader;
  };
  TarnelResult<LayoutReaderRef> build_layout_reader() const;

  FileLayout footer_;
  std::shared_ptr<SharedReader> shared_reader_;
  SegmentSourceRef segment_source_;
  TarnelSession session_;
  bool segments_in_memory_;
};

}  // namespace tarnel
