#include "tree/array_tree.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/scan/scan.hpp"

namespace tarnel::tui {
namespace {

asio::awaitable<TarnelResult<std::vector<ArrayRef>>> collect_chunks(Scan scan, RuntimeHandle runtime,
                                                                    size_t splits_at_once) {
  ScanStream stream(std::move(scan), std::move(runtime), splits_at_once);
  std::vector<ArrayRef> chunks;
  for (;;) {
    TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> chunk, co_await stream.next());
    if (!chunk) co_return chunks;
    chunks.push_back(std::move(*chunk));
  }
}

}  // namespace

TarnelResult<ArrayRef> read_whole_file(const TarnelSession& session, const TarnelFile& file) {
  TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, file.layout_reader());
  // Chunks stay as the scan hands them out: the tree is about their encodings.
  TN_ASSIGN_OR_RETURN(Scan scan, Scan::plan(std::move(reader), ScanOptions{root(), std::nullopt, SplitBy::layout(), {}},
                                            session));
  const DType dtype = scan.dtype();
  RuntimeHandle runtime = runtime_handle(session);
  const size_t splits_at_once = 4 * std::max<size_t>(runtime.upgrade()->worker_threads(), 1);
  TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> chunks,
                      block_on(runtime, collect_chunks(std::move(scan), runtime, splits_at_once)));
  if (chunks.size() == 1) return std::move(chunks.front());
  return ChunkedArray::try_new(std::move(chunks), dtype);
}

}  // namespace tarnel::tui
