#pragma once
// Metadata message of the list-view encoding. A node's metadata
// bytes are exactly the message's encoding: no length prefix, no version.
// The PType fields keep any 32-bit value as decoded; the encodings decide
// what an unknown code means.

#include <cstdint>
#include <span>

#include "tarnel/proto/schema.hpp"

namespace tarnel::proto {

struct ListViewMetadata {
  uint64_t elements_len = 0;
  int32_t offset_ptype = 0;  // PType code of the offsets
  int32_t size_ptype = 0;    // PType code of the sizes
  TARNEL_PROTO_MESSAGE(ListViewMetadata);
};

}  // namespace tarnel::proto
