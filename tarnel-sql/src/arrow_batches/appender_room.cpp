#include "arrow_batches/appender_room.hpp"

#include <duckdb/common/types/vector.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace tarnel::sql {

namespace {

constexpr size_t kValidity = 0;
constexpr size_t kMain = 1;
constexpr size_t kAux = 2;
constexpr size_t kBufferSizes = 3;

// What the appenders write per value: a string view, a decimal as 128 bits.
constexpr uint64_t kView = 16;
constexpr uint64_t kDecimalWidth = 16;

// The width of the offsets of lists and of strings that are not views.
uint64_t offset_width(const duckdb::ArrowAppendData& data) {
  return data.options.arrow_offset_size == duckdb::ArrowOffsetSize::LARGE ? sizeof(int64_t) : sizeof(int32_t);
}

duckdb::ArrowBuffer& buffer_of(duckdb::ArrowAppendData& data, size_t index) {
  switch (index) {
    case kValidity:
      return data.GetValidityBuffer();
    case kMain:
      return data.GetMainBuffer();
    case kAux:
      return data.GetAuxBuffer();
    default:
      return data.GetBufferSizeBuffer();
  }
}

}  // namespace

// The rows an append takes: a range of the input, or (in a list's values)
// the ranges its lists pick, one a list.
struct AppenderRoom::Rows {
  using Range = std::pair<duckdb::idx_t, duckdb::idx_t>;  // [first, second)
  duckdb::idx_t from = 0;
  duckdb::idx_t to = 0;
  const std::vector<Range>* picked = nullptr;

  template <class VisitRange>
  void each_range(VisitRange&& visit) const {
    if (picked == nullptr) {
      visit(from, to);
    } else {
      for (const auto& [first, end] : *picked) visit(first, end);
    }
  }
  duckdb::idx_t size() const {
    duckdb::idx_t rows = 0;
    each_range([&](duckdb::idx_t first, duckdb::idx_t end) { rows += end - first; });
    return rows;
  }
  template <class Visit>
  void each(Visit&& visit) const {
    each_range([&](duckdb::idx_t first, duckdb::idx_t end) {
      for (duckdb::idx_t row = first; row < end; ++row) visit(row);
    });
  }
};

AppenderRoom::AppenderRoom(duckdb::ArrowAppendData& data, const duckdb::LogicalType& type, uint64_t batch_rows)
    : data_(&data), type_(type), batch_rows_(batch_rows) {
  switch (type.id()) {
    case duckdb::LogicalTypeId::STRUCT: {
      const auto& fields = duckdb::StructType::GetChildTypes(type);
      for (size_t i = 0; i < fields.size() && i < data.child_data.size(); ++i) {
        children_.emplace_back(*data.child_data[i], fields[i].second, batch_rows);
      }
      break;
    }
    case duckdb::LogicalTypeId::LIST:
    case duckdb::LogicalTypeId::MAP:  // a list of key-value structs
      if (!data.child_data.empty()) children_.emplace_back(*data.child_data[0], duckdb::ListType::GetChildType(type), batch_rows);
      break;
    case duckdb::LogicalTypeId::ARRAY:
      if (!data.child_data.empty()) children_.emplace_back(*data.child_data[0], duckdb::ArrayType::GetChildType(type),
                             batch_rows * duckdb::ArrayType::GetSize(type));
      break;
    default:
      break;
  }
}

uint64_t AppenderRoom::make(duckdb::Vector& input, duckdb::idx_t from, duckdb::idx_t to, duckdb::idx_t input_size) {
  return make_rows(input, input_size, Rows{from, to, nullptr});
}

bool AppenderRoom::outgrown() const {
  for (size_t index = kValidity; index < kBufferSizes; ++index) {
    if (buffer_of(*data_, index).size() > capacity_[index]) return true;
  }
  // Only views have that buffer, and their room always holds it: asked of
  // another appender, the buffer would be made.
  if (capacity_[kBufferSizes] > 0 && buffer_of(*data_, kBufferSizes).size() > capacity_[kBufferSizes]) return true;
  return std::any_of(children_.begin(), children_.end(), [](const AppenderRoom& child) { return child.outgrown(); });
}

bool AppenderRoom::views_past_their_reach() const {
  if (data_->options.produce_arrow_string_view && type_.InternalType() == duckdb::PhysicalType::VARCHAR &&
      data_->offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return true;
  }
  return std::any_of(children_.begin(), children_.end(),
                     [](const AppenderRoom& child) { return child.views_past_their_reach(); });
}

uint64_t AppenderRoom::grow(size_t index, uint64_t bytes) {
  if (bytes <= capacity_[index]) return 0;
  // Not `reserve`: its realloc, failing, would drop what the buffer holds
  // and leave it pointing nowhere. The contents move to a new allocation.
  duckdb::ArrowBuffer& buffer = buffer_of(*data_, index);
  duckdb::ArrowBuffer grown;
  grown.reserve(bytes);
  if (grown.data() == nullptr) return duckdb::NextPowerOfTwo(bytes);
  const duckdb::idx_t held = buffer.size();
  if (held > 0) std::memcpy(grown.data(), buffer.data(), held);
  grown.resize(held);
  buffer = std::move(grown);  // the old allocation goes with `grown`
  capacity_[index] = duckdb::NextPowerOfTwo(bytes);
  return 0;
}

uint64_t AppenderRoom::grow_by(size_t index, uint64_t count, uint64_t per_value, uint64_t extra) {
  if (per_value * count + extra == 0) return 0;
  const uint64_t needed = buffer_of(*data_, index).size() + per_value * count + extra;
  // The first time, a whole batch's room, as the appender's own set-up took
  // it: the appends that follow need not grow it again.
  const uint64_t batch = capacity_[index] == 0 ? per_value * batch_rows_ + extra : 0;
  return grow(index, std::max(needed, batch));
}

uint64_t AppenderRoom::make_rows(duckdb::Vector& input, duckdb::idx_t input_size, const Rows& rows) {
  const uint64_t count = rows.size();
  // No rows take room too: an appender of offsets (a list's, or strings' not
  // as views) writes one past its rows at every append, and a list's hands
  // its values an append of none when its rows hold none.
  if (count > 0) {
    const uint64_t bits = std::max<uint64_t>(data_->row_count + count, capacity_[kValidity] == 0 ? batch_rows_ : 0);
    if (uint64_t failed = grow(kValidity, (bits + 7) / 8)) return failed;
  }
  switch (type_.id()) {
    case duckdb::LogicalTypeId::STRUCT: {
      auto& entries = duckdb::StructVector::GetEntries(input);
      for (size_t i = 0; i < children_.size() && i < entries.size(); ++i) {
        if (uint64_t failed = children_[i].make_rows(*entries[i], input_size, rows)) return failed;
      }
      return 0;
    }
    case duckdb::LogicalTypeId::LIST:
    case duckdb::LogicalTypeId::MAP: {
      // The offsets, one more than the lists.
      const uint64_t width = offset_width(*data_);
      if (uint64_t failed = grow_by(kMain, count, width, width)) return failed;
      if (children_.empty()) return 0;
      duckdb::UnifiedVectorFormat format;
      input.ToUnifiedFormat(input_size, format);
      const auto* lists = duckdb::UnifiedVectorFormat::GetData<duckdb::list_entry_t>(format);
      std::vector<Rows::Range> picked;
      rows.each([&](duckdb::idx_t row) {
        const duckdb::idx_t source = format.sel->get_index(row);
        if (!format.validity.RowIsValid(source) || lists[source].length == 0) return;
        picked.emplace_back(lists[source].offset, lists[source].offset + lists[source].length);
      });
      return children_[0].make_rows(duckdb::ListVector::GetEntry(input), duckdb::ListVector::GetListSize(input),
                                    Rows{0, 0, &picked});
    }
    case duckdb::LogicalTypeId::ARRAY: {
      if (children_.empty()) return 0;
      const duckdb::idx_t width = duckdb::ArrayType::GetSize(type_);
      duckdb::Vector& values = duckdb::ArrayVector::GetEntry(input);
      if (rows.picked == nullptr) {
        return children_[0].make_rows(values, input_size * width, Rows{rows.from * width, rows.to * width});
      }
      std::vector<Rows::Range> picked;
      picked.reserve(rows.picked->size());
      rows.each_range([&](duckdb::idx_t first, duckdb::idx_t end) { picked.emplace_back(first * width, end * width); });
      return children_[0].make_rows(values, input_size * width, Rows{0, 0, &picked});
    }
    case duckdb::LogicalTypeId::DECIMAL:
      return grow_by(kMain, count, kDecimalWidth);
    default:
      break;
  }
  const duckdb::PhysicalType physical = type_.InternalType();
  if (physical == duckdb::PhysicalType::VARCHAR) {
    duckdb::UnifiedVectorFormat format;
    input.ToUnifiedFormat(input_size, format);
    const auto* values = duckdb::UnifiedVectorFormat::GetData<duckdb::string_t>(format);
    uint64_t bytes = 0;
    rows.each([&](duckdb::idx_t row) {
      const duckdb::idx_t source = format.sel->get_index(row);
      if (format.validity.RowIsValid(source)) bytes += values[source].GetSize();
    });
    // Views, or offsets one more than the strings.
    const bool views = data_->options.produce_arrow_string_view;
    const uint64_t width = views ? kView : offset_width(*data_);
    if (uint64_t failed = grow_by(kMain, count, width, views ? 0 : width)) return failed;
    // The views' one word of the data buffer's length.
    if (uint64_t failed = grow(kBufferSizes, sizeof(int64_t))) return failed;
    // Views keep the bytes of long strings there, offsets those of all; the
    // views' count of them is their own, past what the buffer holds.
    const uint64_t ahead = data_->offset > data_->GetAuxBuffer().size() ? data_->offset - data_->GetAuxBuffer().size() : 0;
    return grow_by(kAux, bytes, 1, ahead);
  }
  if (duckdb::TypeIsConstantSize(physical)) {
    return grow_by(kMain, count, std::max<uint64_t>(duckdb::GetTypeIdSize(physical), 1));
  }
  return 0;
}

}  // namespace tarnel::sql
