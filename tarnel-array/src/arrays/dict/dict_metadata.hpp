#pragma once
// The serialized metadata of a dictionary array (its schema is in dict_plugin.cpp).

#include <cstdint>
#include <optional>

#include "tarnel/proto/schema.hpp"

namespace tarnel {

struct DictMetadata {
  uint32_t values_len = 0;
  int32_t codes_ptype = 0;
  std::optional<bool> is_nullable_codes{};
  std::optional<bool> all_values_referenced{};
  TARNEL_PROTO_MESSAGE(DictMetadata);
};

}  // namespace tarnel
