#include "tree/array_tree.hpp"

#include <vector>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/scan/scan_builder.hpp"

namespace tarnel::tui {
namespace {

asio::awaitable<TarnelResult<std::vector<ArrayRef>>> collect_chunks(ScanItemStream stream) {
  std::vector<ArrayRef> chunks;
  for (;;) {
    TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> chunk, co_await stream.next());
    if (!chunk) co_return chunks;
    chunks.push_back(std::move(*chunk));
  }
}

}  // namespace

TarnelResult<ArrayRef> read_whole_file(const TarnelSession& session, const TarnelFile& file) {
  TN_ASSIGN_OR_RETURN(ScanBuilder scan, file.scan());
  // Chunks stay as the scan hands them out: the tree is about their encodings.
  TN_ASSIGN_OR_RETURN(ScanItemStream stream, std::move(scan).into_stream());
  const DType dtype = stream.dtype();
  TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> chunks, block_on(runtime_handle(session), collect_chunks(std::move(stream))));
  if (chunks.size() == 1) return std::move(chunks.front());
  return ChunkedArray::try_new(std::move(chunks), dtype);
}

}  // namespace tarnel::tui
