#include "tarnel/fuzz/input_layouts.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <flatbuffers/flatbuffers.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/dtype/extension.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialize_options.hpp>
#include <tarnel/session/array_context.hpp>

#include "tarnel/fuzz/targets.hpp"

namespace tarnel::fuzz {

const std::vector<Id>& message_ids() {
  static const std::vector<Id> ids = array_registry(fuzz_session()).ids();
  return ids;
}

namespace {

// The values one row of `dtype` holds through its fixed-size lists (the
// most of any field), saturating: a type alone can claim billions a row.
uint64_t values_per_row(const DType& dtype) {
  if (dtype.is_fixed_size_list()) {
    uint64_t values = 0;
    if (__builtin_mul_overflow(uint64_t{dtype.list_size()}, values_per_row(dtype.element_type()), &values)) {
      return UINT64_MAX;
    }
    return values;
  }
  if (dtype.is_extension()) return values_per_row(dtype.as_extension()->storage_dtype());
  uint64_t most = 1;
  if (dtype.is_struct()) {
    const StructFields& fields = dtype.as_struct_fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (std::optional<DType> field = fields.field_by_index(i)) most = std::max(most, values_per_row(*field));
    }
  }
  return most;
}

// Like the row count (two bytes), what a type makes of each row stays small,
// so that an input costs what it says and not the machine's memory: reading
// a type of 2^31 values a row is as sound as reading 2^31 rows, and as slow.
constexpr uint64_t kMostValuesPerRow = 1u << 16;

}  // namespace

TarnelResult<MessageInput> read_message_input(std::span<const uint8_t> input, bool with_rows) {
  InputReader in(input);
  const std::span<const uint8_t> dtype_bytes = in.take(in.next<uint16_t>());
  const uint64_t len = in.next<uint16_t>();
  std::vector<uint64_t> rows;
  if (with_rows) {
    for (uint8_t n = in.next<uint8_t>(); n > 0 && len > 0; --n) rows.push_back(in.next<uint16_t>() % len);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  }
  const std::span<const uint8_t> message = in.rest();
  if (!in.ok()) return TarnelError::invalid_argument("fuzz input ends before its message");
  TN_ASSIGN_OR_RETURN(DType dtype, DType::from_flatbuffer(aligned_copy(dtype_bytes), fuzz_session()));
  if (values_per_row(dtype) > kMostValuesPerRow) {
    return TarnelError::invalid_argument("fuzz types hold at most 65536 values a row");
  }
  return MessageInput{std::move(dtype), len, std::move(rows), message};
}

TarnelResult<std::vector<uint8_t>> write_message_input(const ArrayRef& array, const std::vector<uint64_t>& rows,
                                                       bool with_rows) {
  if (array.len() > UINT16_MAX) return TarnelError::invalid_argument("fuzz seeds have at most 65535 rows");
  ::flatbuffers::FlatBufferBuilder fbb;
  TN_ASSIGN_OR_RETURN(auto root, array.dtype().write_flatbuffer(fbb));
  fbb.Finish(root);
  if (fbb.GetSize() > UINT16_MAX) return TarnelError::invalid_argument("fuzz seed type too large");
  const ArrayContext context(message_ids());
  TN_ASSIGN_OR_RETURN(std::vector<ByteBuffer> parts, array.serialize(context, fuzz_session(), SerializeOptions{}));
  if (context.ids() != message_ids()) return TarnelError::invalid_argument("seed names an unregistered encoding");

  InputWriter out;
  out.put(static_cast<uint16_t>(fbb.GetSize()));
  out.append(std::span<const uint8_t>(fbb.GetBufferPointer(), fbb.GetSize()));
  out.put(static_cast<uint16_t>(array.len()));
  if (with_rows) {
    const size_t n = std::min<size_t>(rows.size(), UINT8_MAX);
    out.put(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) out.put(static_cast<uint16_t>(rows[i]));
  }
  for (const ByteBuffer& part : parts) out.append(part.as_slice());
  return out.bytes();
}

}  // namespace tarnel::fuzz
