// Arrow arrays of any type whose every row is null: every bitmap bit clear,
// every value, offset, size and key zero, so that a consumer reading under
// the nulls stays inside the buffers. Lengths may be a file's claim, so
// every allocation is a fallible one.

#include "all_null.hpp"

#include <fmt/format.h>

#include "export_common.hpp"
#include "run_ends.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::arrow_detail {

using arrow::ArrowArrayData;
using arrow::DataType;
using arrow::ExportedArray;
using arrow::TypeId;

namespace {

TarnelResult<ByteBuffer> zeros(uint64_t count, uint64_t width) {
  TN_TRY(check_allocation(count, width));
  TN_ASSIGN_OR_RETURN(ByteBufferMut bytes, ByteBufferMut::try_zeroed(count * width));
  return std::move(bytes).freeze();
}

TarnelResult<NullBuffer> no_valid_row(uint64_t len) {
  TN_ASSIGN_OR_RETURN(ByteBuffer bits, zeros((len + 7) / 8, 1));
  return NullBuffer{std::move(bits), static_cast<int64_t>(len)};
}

TarnelResult<ArrowArrayData> nulls_of(const DataType& type, uint64_t len);

// One run of `len` rows over one null value; no run at all for no rows.
TarnelResult<ArrowArrayData> null_runs(const DataType& type, uint64_t len) {
  std::vector<uint64_t> ends;
  if (len > 0) ends.push_back(len);
  TN_ASSIGN_OR_RETURN(ExportedArray exported_ends, run_ends(type.fields()[0].data_type(), ends));
  TN_ASSIGN_OR_RETURN(ArrowArrayData values, nulls_of(type.fields()[1].data_type(), ends.size()));
  ArrowArrayData data;
  data.length = static_cast<int64_t>(len);
  data.children.push_back(std::move(exported_ends.data));
  data.children.push_back(std::move(values));
  return data;
}

TarnelResult<ArrowArrayData> nulls_of(const DataType& type, uint64_t len) {
  switch (type.id()) {
    case TypeId::Null: {
      ArrowArrayData data;
      data.length = static_cast<int64_t>(len);
      data.null_count = data.length;
      return data;
    }
    case TypeId::RunEndEncoded: return null_runs(type, len);
    case TypeId::Union:
    case TypeId::Map: return TarnelError::other(fmt::format("Conversion to Arrow type {} is not supported", type));
    default: break;
  }
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, no_valid_row(len));
  std::vector<std::optional<ByteBuffer>> buffers;
  std::vector<ArrowArrayData> children;
  const auto offsets = [&](uint64_t width) -> TarnelResult<void> {
    TN_ASSIGN_OR_RETURN(ByteBuffer b, zeros(len + 1, width));
    buffers.push_back(std::move(b));
    return {};
  };
  switch (type.id()) {
    case TypeId::Boolean: {
      TN_ASSIGN_OR_RETURN(ByteBuffer b, zeros((len + 7) / 8, 1));
      buffers.push_back(std::move(b));
      break;
    }
    case TypeId::Binary:
    case TypeId::Utf8:
    case TypeId::LargeBinary:
    case TypeId::LargeUtf8: {
      TN_TRY(offsets(type.id() == TypeId::Binary || type.id() == TypeId::Utf8 ? 4 : 8));
      TN_ASSIGN_OR_RETURN(ByteBuffer no_bytes, zeros(0, 1));
      buffers.push_back(std::move(no_bytes));
      break;
    }
    case TypeId::BinaryView:
    case TypeId::Utf8View: {
      TN_ASSIGN_OR_RETURN(ByteBuffer views, zeros(len, 16));
      buffers.push_back(std::move(views));
      break;
    }
    case TypeId::List:
    case TypeId::LargeList: {
      TN_TRY(offsets(type.id() == TypeId::LargeList ? 8 : 4));
      TN_ASSIGN_OR_RETURN(ArrowArrayData elements, nulls_of(type.element_field().data_type(), 0));
      children.push_back(std::move(elements));
      break;
    }
    case TypeId::ListView:
    case TypeId::LargeListView: {
      const uint64_t width = type.id() == TypeId::ListView ? 4 : 8;
      for (int i = 0; i < 2; ++i) {
        TN_ASSIGN_OR_RETURN(ByteBuffer b, zeros(len, width));
        buffers.push_back(std::move(b));
      }
      TN_ASSIGN_OR_RETURN(ArrowArrayData elements, nulls_of(type.element_field().data_type(), 0));
      children.push_back(std::move(elements));
      break;
    }
    case TypeId::FixedSizeList: {
      uint64_t elements_len = 0;
      if (__builtin_mul_overflow(len, static_cast<uint64_t>(type.list_size()), &elements_len))
        return TarnelError::other(fmt::format("{} lists of {} elements overflow", len, type.list_size()));
      TN_ASSIGN_OR_RETURN(ArrowArrayData elements, nulls_of(type.element_field().data_type(), elements_len));
      children.push_back(std::move(elements));
      break;
    }
    case TypeId::Struct:
      for (const arrow::Field& field : type.fields()) {
        TN_ASSIGN_OR_RETURN(ArrowArrayData child, nulls_of(field.data_type(), len));
        children.push_back(std::move(child));
      }
      break;
    case TypeId::Dictionary: {
      const DataType& key = type.index_type();
      if (!key.is_integer())
        return TarnelError::other(unsupported_dictionary_codes(key));
      // Zero keys over one null value: inside the dictionary, whoever reads them.
      TN_ASSIGN_OR_RETURN(ByteBuffer keys, zeros(len, static_cast<uint64_t>(*key.fixed_width())));
      buffers.push_back(std::move(keys));
      TN_ASSIGN_OR_RETURN(ArrowArrayData values, nulls_of(type.value_type(), len == 0 ? 0 : 1));
      ArrowArrayData data = node(len, std::move(nulls), std::move(buffers));
      data.dictionary = std::make_unique<ArrowArrayData>(std::move(values));
      return data;
    }
    default: {
      const std::optional<int32_t> width = type.fixed_width();
      if (!width) return TarnelError::other(fmt::format("Conversion to Arrow type {} is not supported", type));
      TN_ASSIGN_OR_RETURN(ByteBuffer values, zeros(len, static_cast<uint64_t>(*width)));
      buffers.push_back(std::move(values));
      break;
    }
  }
  ArrowArrayData data = node(len, std::move(nulls), std::move(buffers));
  data.children = std::move(children);
  return data;
}

}  // namespace

TarnelResult<ExportedArray> all_null_array(const DataType& type, uint64_t len) {
  TN_ASSIGN_OR_RETURN(ArrowArrayData data, nulls_of(type, len));
  return ExportedArray{type, std::move(data)};
}

}  // namespace tarnel::arrow_detail
