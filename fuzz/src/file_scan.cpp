#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/array/scalar/utf8_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/like/like.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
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

// Columns filtered in one input, top-level fields first, then the fields
// of struct fields: each filter is a scan of its own.
constexpr size_t kMaxFilteredColumns = 12;

// What a scan saw: its first error, the rows it gave and the first value that
// is not null (the constant of the filters over that column).
struct Drained {
  TarnelResult<void> first;
  uint64_t rows = 0;
  std::optional<Scalar> value;
};

// Every item of one scan, each executed to canonical form.
asio::awaitable<Drained> drain(ScanItemStream stream, TarnelSession session) {
  ExecutionCtx ctx(session);
  Drained out;
  for (;;) {
    TarnelResult<std::optional<ArrayRef>> item = co_await stream.next();
    if (!item.ok()) {
      // A split's error is one item: the scan goes on after it.
      if (out.first.ok()) out.first = std::move(item).take_error();
      continue;
    }
    if (!item->has_value()) co_return out;
    TarnelResult<ArrayRef> canonical = execute_until_canonical(**item, ctx);
    if (!canonical.ok()) {
      if (out.first.ok()) out.first = std::move(canonical).take_error();
      continue;
    }
    out.rows += canonical->len();
    for (uint64_t i = 0; !out.value && i < canonical->len() && i < 16; ++i) {
      TarnelResult<Scalar> value = canonical->scalar_at(i, ctx);
      if (value.ok() && !value->is_null()) out.value = std::move(value).value();
    }
  }
}

Drained scan(const TarnelSession& session, const TarnelFile& file, std::optional<Expression> projection,
             std::optional<Expression> filter = std::nullopt) {
  Drained failed;
  TarnelResult<LayoutReaderRef> reader = file.layout_reader();
  if (!reader.ok()) {
    failed.first = std::move(reader).take_error();
    return failed;
  }
  ScanBuilder builder(session, std::move(reader).value());
  if (projection) builder.with_projection(std::move(*projection));
  if (filter) builder.with_filter(std::move(*filter));
  TarnelResult<ScanItemStream> stream = std::move(builder).into_stream();
  if (!stream.ok()) {
    failed.first = std::move(stream).take_error();
    return failed;
  }
  Drained drained = block_on(runtime_handle(session), drain(std::move(stream).value(), session));
  if (drained.rows > file.row_count()) broken_promise("a scan gave more rows than the file holds");
  return drained;
}

// The filters the SQL layer hands the scan, over one column with one of its
// own values as the constant, so that zone pruning and the compare kernels
// meet the file's statistics and nodes. Which comparison and which bounds
// the between excludes follow from the input (the column and the row count).
std::vector<Expression> column_filters(const Expression& column, const Scalar& value, uint64_t pick) {
  const DType& dtype = value.dtype();
  if (!dtype.is_boolean() && !dtype.is_primitive() && !dtype.is_decimal() && !dtype.is_utf8() && !dtype.is_binary() &&
      !dtype.is_extension()) {
    return {};  // no filter of the SQL layer compares nested values with constants
  }
  static constexpr Operator kComparisons[] = {Operator::Eq, Operator::NotEq, Operator::Lt,
                                              Operator::Lte, Operator::Gt, Operator::Gte};
  const BetweenOptions bounds{pick & 1 ? Strictness::Strict : Strictness::NonStrict,
                              pick & 2 ? Strictness::Strict : Strictness::NonStrict};
  std::vector<Expression> filters;
  filters.push_back(binary_expr(kComparisons[pick % std::size(kComparisons)], column, lit(value)));
  filters.push_back(between(column, lit(value), lit(value), bounds));
  filters.push_back(or_expr(is_null(column), lt_expr(column, lit(value))));
  if (dtype.is_utf8()) {
    if (const BufferString* text = value.as_utf8().value()) {
      const std::string prefix(text->as_str().substr(0, 2));
      filters.push_back(like_expr(column, lit(Scalar::from_str(prefix + "%")), LikeOptions{(pick & 4) != 0}));
    }
  }
  return filters;
}

}  // namespace

TarnelResult<void> run_file_scan(std::span<const uint8_t> input) {
  const TarnelSession& session = fuzz_session();
  auto source = std::make_shared<const MemoryReadAt>(input);
  TN_ASSIGN_OR_RETURN(TarnelFile file, block_on(runtime_handle(session), TarnelOpenOptions(session).open(source)));
  if (file.row_count() > kMaxRows) return TarnelError::invalid_argument("fuzz file claims too many rows to read");
  TarnelResult<void> first = scan(session, file, std::nullopt).first;
  const auto keep = [&first](TarnelResult<void> result) {
    if (first.ok() && !result.ok()) first = std::move(result);
  };
  if (!file.dtype().is_struct()) return first;

  // Each top-level field alone, then the fields of its struct fields.
  std::vector<std::pair<Expression, DType>> columns;
  // Copies: adding to the list may move the struct whose fields are added.
  const auto add_fields = [&columns](DType dtype, std::optional<Expression> parent) {
    const StructFields& fields = dtype.as_struct_fields();
    for (size_t i = 0; i < fields.names().size() && columns.size() < 64; ++i) {
      std::optional<DType> field = fields.field_by_index(i);
      if (!field) continue;
      columns.emplace_back(get_item(fields.names()[i], parent ? *parent : root()), std::move(*field));
    }
  };
  add_fields(file.dtype(), std::nullopt);
  for (size_t i = 0, top = columns.size(); i < top; ++i) {
    if (columns[i].second.is_struct()) add_fields(columns[i].second, columns[i].first);
  }
  size_t filtered = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    Drained column = scan(session, file, columns[i].first);
    keep(std::move(column.first));
    if (!column.value || filtered == kMaxFilteredColumns) continue;
    std::vector<Expression> filters = column_filters(columns[i].first, *column.value, file.row_count() + i);
    if (!filters.empty()) ++filtered;
    for (Expression& filter : filters) keep(scan(session, file, std::nullopt, std::move(filter)).first);
  }
  return first;
}

}  // namespace tarnel::fuzz
