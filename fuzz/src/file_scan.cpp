#include <algorithm>
#include <memory>
#include <optional>

#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/file/open/open_options.hpp>
#include <tarnel/io/read_at.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/scan/scan_builder.hpp>

#include "tarnel/fuzz/targets.hpp"

namespace tarnel::fuzz {
namespace {

// The most rows a file may claim for the target to read it: a column of one
// constant over 2^40 rows is a sound file, but no process can hold it as
// canonical arrays.
constexpr uint64_t kMaxRows = uint64_t{1} << 20;

class MemoryReadAt final : public TarnelReadAt {
 public:
  explicit MemoryReadAt(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  std::string_view uri() const override { return "memory://fuzz"; }
  std::optional<CoalesceWindow> coalesce_window() const override { return CoalesceWindow{1 << 20, 4 << 20}; }
  std::size_t concurrency() const override { return 4; }
  asio::awaitable<TarnelResult<uint64_t>> size() const override { co_return bytes_.size(); }
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length,
                                                      Alignment alignment) const override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) co_return failed_to_fill_whole_buffer();
    const std::span<const uint8_t> range = std::span<const uint8_t>(bytes_).subspan(offset, length);
    co_return BufferHandle(BufferMut<uint8_t>::copy_from_aligned(range, alignment).freeze());
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Every item of one scan, each executed to canonical form; the first error.
asio::awaitable<TarnelResult<void>> drain(ScanItemStream stream, TarnelSession session) {
  ExecutionCtx ctx(session);
  TarnelResult<void> first;
  for (;;) {
    TarnelResult<std::optional<ArrayRef>> item = co_await stream.next();
    if (!item.ok()) {
      // A split's error is one item: the scan goes on after it.
      if (first.ok()) first = std::move(item).take_error();
      continue;
    }
    if (!item->has_value()) co_return first;
    TarnelResult<ArrayRef> canonical = execute_until_canonical(**item, ctx);
    if (!canonical.ok() && first.ok()) first = std::move(canonical).take_error();
  }
}

TarnelResult<void> scan(const TarnelSession& session, const TarnelFile& file, std::optional<Expression> projection) {
  TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, file.layout_reader());
  ScanBuilder builder(session, std::move(reader));
  if (projection) builder.with_projection(std::move(*projection));
  TN_ASSIGN_OR_RETURN(ScanItemStream stream, std::move(builder).into_stream());
  return block_on(runtime_handle(session), drain(std::move(stream), session));
}

}  // namespace

TarnelResult<void> run_file_scan(std::span<const uint8_t> input) {
  const TarnelSession& session = fuzz_session();
  auto source = std::make_shared<const MemoryReadAt>(input);
  TN_ASSIGN_OR_RETURN(TarnelFile file, block_on(runtime_handle(session), TarnelOpenOptions(session).open(source)));
  if (file.row_count() > kMaxRows) return TarnelError::invalid_argument("fuzz file claims too many rows to read");
  TarnelResult<void> first = scan(session, file, std::nullopt);
  if (file.dtype().is_struct()) {
    const FieldNames& names = file.dtype().as_struct_fields().names();
    for (size_t i = 0; i < names.size() && i < 64; ++i) {
      TarnelResult<void> field = scan(session, file, get_item(names[i], root()));
      if (first.ok() && !field.ok()) first = std::move(field);
    }
  }
  return first;
}

}  // namespace tarnel::fuzz
