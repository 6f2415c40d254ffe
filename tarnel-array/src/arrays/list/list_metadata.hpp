#pragma once
// The serialized metadata of a list node (list_plugin.cpp).

#include <cstdint>

#include "tarnel/proto/schema.hpp"

namespace tarnel {

struct ListMetadata {
  uint64_t elements_len = 0;
  int32_t offset_ptype = 0;  // PType code of the offsets
  TARNEL_PROTO_MESSAGE(ListMetadata);
};

}  // namespace tarnel
