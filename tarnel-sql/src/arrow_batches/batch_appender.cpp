#include "arrow_batches/batch_appender.hpp"

#include <duckdb/common/arrow/arrow_appender.hpp>
#include <duckdb/common/arrow/arrow_buffer.hpp>
#include <duckdb/common/types/arrow_string_view_type.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <tarnel/error/allocation_failure.hpp>
#include <tarnel/layout/strategy/column_error.hpp>

namespace tarnel::sql {
namespace {

// One string view from DuckDB's string: a short string's 16 bytes are
// already the view (its length, then its bytes padded with zeros, cleared
// here rather than trusted); a long one is copied to the batch's one data
// buffer, as DuckDB's appender does.
void append_string_view(duckdb::ArrowAppendData& data, const duckdb::string_t& value, duckdb::arrow_string_view_t& view) {
  static_assert(sizeof(duckdb::string_t) == 16 && sizeof(duckdb::arrow_string_view_t) == 16);
  const uint32_t length = value.GetSize();
  if (length <= duckdb::ArrowStringViewConstants::MAX_INLINED_BYTES) {
    uint64_t words[2];
    std::memcpy(words, &value, sizeof(words));
    // Bytes 0-3 are the length; of the twelve after it, the first `length` are the string's.
    const uint32_t low_bytes = 4 + std::min<uint32_t>(length, 4);
    const uint32_t high_bytes = length > 4 ? length - 4 : 0;
    words[0] &= low_bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * low_bytes)) - 1;
    words[1] &= high_bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * high_bytes)) - 1;
    std::memcpy(&view, words, sizeof(words));
    return;
  }
  duckdb::ArrowBuffer& bytes = data.GetAuxBuffer();
  view = duckdb::arrow_string_view_t(static_cast<int32_t>(length), value.GetData(), 0, static_cast<int32_t>(data.offset));
  bytes.resize(data.offset + length);
  std::memcpy(bytes.data() + data.offset, value.GetData(), length);
  data.offset += length;
}

// DuckDB's appender of strings as views, in one pass without its per-row
// copy and clearing of short strings: the same buffers, with the same bytes.
void append_string_views(duckdb::ArrowAppendData& data, duckdb::Vector& input, duckdb::idx_t from, duckdb::idx_t to,
                         duckdb::idx_t input_size) {
  const duckdb::idx_t size = to - from;
  duckdb::UnifiedVectorFormat format;
  input.ToUnifiedFormat(input_size, format);
  duckdb::ArrowBuffer& validity = data.GetValidityBuffer();
  duckdb::ArrowAppendData::ResizeValidity(validity, data.row_count + size);
  duckdb::ArrowBuffer& views = data.GetMainBuffer();
  views.resize(views.size() + sizeof(duckdb::arrow_string_view_t) * size);
  // Long strings' bytes go to another buffer: the views stay where they are.
  auto* out = views.GetData<duckdb::arrow_string_view_t>() + data.row_count - from;
  const auto* values = duckdb::UnifiedVectorFormat::GetData<duckdb::string_t>(format);
  const bool all_valid = format.validity.AllValid();
  for (duckdb::idx_t i = from; i < to; ++i) {
    const duckdb::idx_t row = data.row_count + i - from;
    auto& view = out[i];
    const duckdb::idx_t source = format.sel->get_index(i);
    if (!all_valid && !format.validity.RowIsValid(source)) {
      data.SetNull(validity.data(), row / 8, static_cast<uint8_t>(row % 8));
      view = duckdb::arrow_string_view_t(0, "");
      continue;
    }
    append_string_view(data, values[source], view);
  }
  data.row_count += size;
}

// Where one column's rows are taken from: the engine's vector, or the rows
// cast into its stored type.
struct ColumnRows {
  duckdb::Vector* vector;
  duckdb::idx_t from;
  duckdb::idx_t to;
  duckdb::idx_t size;
};

}  // namespace

BatchAppender::BatchAppender(std::shared_ptr<const BatchFormat> format, uint64_t capacity)
    : format_(std::move(format)) {
  duckdb::ClientProperties properties = format_->properties;
  for (size_t i = 0; i < format_->stored_types.size(); ++i) {
    const duckdb::LogicalType& type = format_->stored_types[i];
    columns_.push_back(duckdb::ArrowAppender::InitializeChild(type, capacity, properties));
    rooms_.emplace_back(*columns_.back(), type, capacity);
    if (format_->string_views[i] && type == duckdb::LogicalType::VARCHAR) {
      columns_.back()->append_vector = append_string_views;
    }
  }
}

TarnelResult<void> BatchAppender::append(duckdb::DataChunk& chunk, duckdb::idx_t from, duckdb::idx_t to) {
  const BatchFormat& format = *format_;
  const auto column = [&](size_t i) { return FieldPath({Field(format.schema.fields()[i].name())}); };
  std::vector<std::optional<duckdb::Vector>> cast(columns_.size());
  std::vector<ColumnRows> rows;
  rows.reserve(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!format.casts[i]) {
      rows.push_back(ColumnRows{&chunk.data[i], from, to, chunk.size()});
      continue;
    }
    cast[i].emplace(format.stored_types[i], to - from);
    if (std::optional<std::string> failed = format.casts[i]->cast(chunk.data[i], from, to, *cast[i])) {
      return in_column(TarnelError::other(std::move(*failed)), column(i));
    }
    rows.push_back(ColumnRows{&*cast[i], 0, to - from, to - from});
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (const uint64_t failed = rooms_[i].make(*rows[i].vector, rows[i].from, rows[i].to, rows[i].size)) {
      return failed_allocation_error(failed);
    }
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    columns_[i]->append_vector(*columns_[i], *rows[i].vector, rows[i].from, rows[i].to, rows[i].size);
    // Grown unchecked, where the room missed what the appender writes: an
    // error, as any row may take such a road, never a stop.
    if (rooms_[i].outgrown()) {
      return in_column(TarnelError::other("DuckDB's Arrow appender grew a buffer past the room made for it"),
                       column(i));
    }
    if (rooms_[i].views_past_their_reach()) {
      return in_column(TarnelError::other("a batch's long strings take more than the 2147483647 bytes its string views "
                                          "can address"),
                       column(i));
    }
  }
  rows_ += to - from;
  return {};
}

ArrowArray BatchAppender::finish() {
  const duckdb::vector<duckdb::LogicalType>& types = format_->stored_types;
  auto root = std::make_unique<duckdb::ArrowAppendData>(format_->properties);
  duckdb::ArrowAppender::AddChildren(*root, types.size());
  ArrowArray result;
  result.children = root->child_pointers.data();
  result.n_children = static_cast<int64_t>(types.size());
  result.length = static_cast<int64_t>(rows_);
  result.n_buffers = 1;
  result.buffers = root->buffers.data();  // a struct of rows without nulls: no validity
  result.offset = 0;
  result.null_count = 0;
  result.dictionary = nullptr;
  root->child_data = std::move(columns_);
  for (size_t i = 0; i < root->child_data.size(); ++i) {
    root->child_arrays[i] = *duckdb::ArrowAppender::FinalizeChild(types[i], std::move(root->child_data[i]));
  }
  result.private_data = root.release();
  result.release = duckdb::ArrowAppender::ReleaseArray;
  return result;
}

}  // namespace tarnel::sql
