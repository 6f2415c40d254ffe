/*
 * Hands out layout readers and scans for an opened file. By default each call builds a new reader;
 * after with_shared_layout_reader, calls reuse one stored reader.
 */
#include "tarnel/file/open/tarnel_file.hpp"

#include "tarnel/file/open/file_stats_reader.hpp"

namespace tarnel {

TarnelFile TarnelFile::with_shared_layout_reader() && {
  shared_reader_ = std::make_shared<SharedReader>();
  return std::move(*this);
}

TarnelResult<LayoutReaderRef> TarnelFile::build_layout_reader() const {
  ReaderArgs args{
      .name = "",
      .segment_source = segment_source_,
      .session = session_,
      .reader_map = empty_reader_map(),
  };
  TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, footer_.root->new_reader(std::move(args)));
  // Without file statistics there is nothing to prune by, so the plain reader is returned
  // unwrapped.
  if (!footer_.statistics) return reader;
  return LayoutReaderRef(make_ref<FileStatsLayoutReader>(std::move(reader), *footer_.statistics, session_));
}

TarnelResult<LayoutReaderRef> TarnelFile::layout_reader() const {
  if (!shared_reader_) return build_layout_reader();
  {
    std::lock_guard guard(shared_reader_->lock);
    if (shared_reader_->reader) return *shared_reader_->reader;
  }
  // Built outside the lock, so callers racing on first use may each build a reader. The first one
  // stored stays for later calls, while the loser still returns its own.
  TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, build_layout_reader());
  std::lock_guard guard(shared_reader_->lock);
  if (!shared_reader_->reader) shared_reader_->reader = reader;
  return reader;
}

TarnelResult<ScanBuilder> TarnelFile::scan() const {
  TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, layout_reader());
  return ScanBuilder(session_, std::move(reader));
}

}  // namespace tarnel
