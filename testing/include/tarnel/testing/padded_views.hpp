#pragma once
// View arrays as another writer may make them: the bytes of each inlined view
// past its value set to a fill byte (our own writers leave zeros there).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel::test {

// Non-nullable rows of `dtype` (Utf8 or Binary); longer values share one data buffer.
inline ArrayRef views_with_padding(const std::vector<std::string>& rows, uint8_t fill, const DType& dtype) {
  BufferMut<BinaryView> views = BufferMut<BinaryView>::with_capacity(rows.size());
  std::string data;
  for (const std::string& row : rows) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(row.data()), row.size());
    BinaryView view = BinaryView::make_view(bytes, 0, static_cast<uint32_t>(data.size()));
    if (view.is_inlined()) {
      std::fill(view.bytes + 4 + row.size(), view.bytes + 16, fill);
    } else {
      data += row;
    }
    views.push(view);
  }
  std::vector<ByteBuffer> buffers;
  buffers.push_back(ByteBuffer::copy_from({reinterpret_cast<const uint8_t*>(data.data()), data.size()}));
  return VarBinViewArray::new_unchecked(std::move(views).freeze(), std::move(buffers), dtype, Validity::non_nullable())
      .into_array();
}

}  // namespace tarnel::test
