#pragma once
// Boolean algebra of bit buffers. `not`, `bitand` and `bitor` are C++
// operator tokens, so they are spelled ~, & and |.
//
// Each operation has a consuming form (left operand by rvalue), which writes
// into the left operand's bytes when nobody else holds them and the offsets
// agree, and a borrowing form, which always builds a new buffer. Operands of a
// two-operand operation must have equal lengths (a stop otherwise).

#include "tarnel/buffer/bit_buffer.hpp"

namespace tarnel {

BitBuffer operator~(BitBuffer&& operand);
BitBuffer operator~(const BitBuffer& operand);

BitBuffer operator&(BitBuffer&& left, const BitBuffer& right);
BitBuffer operator&(const BitBuffer& left, const BitBuffer& right);

BitBuffer operator|(BitBuffer&& left, const BitBuffer& right);
BitBuffer operator|(const BitBuffer& left, const BitBuffer& right);

// left AND NOT right.
BitBuffer bitand_not(BitBuffer&& left, const BitBuffer& right);
BitBuffer bitand_not(const BitBuffer& left, const BitBuffer& right);

}  // namespace tarnel
