#include "tree/array_tree.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/scan/scan_builder.hpp"

namespace tarnel::tui {
namespace {

// The stream's chunks in order, up to the first error. One chunk stands for
// itself; none or several become a chunked array of the stream's type.
asio::awaitable<TarnelResult<ArrayRef>> read_all(ArrayStreamPtr stream) {
  std::vector<ArrayRef> chunks;
  while (std::optional<TarnelResult<ArrayRef>> chunk = co_await stream->next()) {
    TN_CO_ASSIGN_OR_RETURN(ArrayRef array, std::move(*chunk));
    chunks.push_back(std::move(array));
  }
  if (chunks.size() == 1) co_return std::move(chunks.front());
  co_return ChunkedArray::try_new(std::move(chunks), stream->dtype());
}

}  // namespace

TarnelResult<ArrayRef> read_whole_file(const TarnelSession& session, const TarnelFile& file) {
  TN_ASSIGN_OR_RETURN(ScanBuilder scan, file.scan());
  // Chunks stay as the scan hands them out: the tree is about their encodings.
  TN_ASSIGN_OR_RETURN(ArrayStreamPtr stream, std::move(scan).into_array_stream());
  return block_on(runtime_handle(session), read_all(std::move(stream)));
}

}  // namespace tarnel::tui
