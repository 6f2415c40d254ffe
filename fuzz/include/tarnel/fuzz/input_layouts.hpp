#pragma once
// The inputs of the targets that read an array message: the message's
// logical type (as its flatbuffer) and row count before the message itself,
// and for the row fetch the rows it asks for.
//
//     array message: u16 type length, type, u16 rows, message
//     row fetch:     u16 type length, type, u16 rows, u8 n, n x u16 row, message
//
// The messages number their encodings by `message_ids()`, the sorted list
// of every encoding of the fuzz session, so that changing one index byte
// names another encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/session/id.hpp>

#include "tarnel/fuzz/fuzz_input.hpp"

namespace tarnel::fuzz {

const std::vector<Id>& message_ids();

struct MessageInput {
  DType dtype;
  uint64_t len = 0;
  std::vector<uint64_t> rows;  // sorted, distinct, below len (row fetch only)
  std::span<const uint8_t> message;
};

TarnelResult<MessageInput> read_message_input(std::span<const uint8_t> input, bool with_rows);

// The input of the array-message target (with_rows false) or of the row
// fetch (true) for `array`, serialized by `message_ids()`.
TarnelResult<std::vector<uint8_t>> write_message_input(const ArrayRef& array, const std::vector<uint64_t>& rows,
                                                       bool with_rows);

}  // namespace tarnel::fuzz
