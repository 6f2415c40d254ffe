#pragma once
// The bytes of a constant string operand.

#include <cstdint>
#include <optional>
#include <vector>

#include <tarnel/array/array/array_ref.hpp>

namespace tarnel::fsst {

struct ConstantBytes {
  std::vector<uint8_t> bytes;
  bool nullable;
};

// The value of `operand` when it is a non-null Utf8 or Binary constant.
std::optional<ConstantBytes> constant_bytes(const ArrayRef& operand);

}  // namespace tarnel::fsst
