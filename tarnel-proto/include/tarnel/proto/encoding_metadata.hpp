#pragma once
// Metadata messages of the run-end and list-view encodings. A node's metadata
// bytes are exactly the message's encoding: no length prefix, no version.
// The PType fields keep any 32-bit value as decoded; the encodings decide
// what an unknown code means.

#include <cstdint>
#include <span>

#include "tarnel/proto/schema.hpp"

namespace tarnel::proto {

struct RunEndMetadata {
  int32_t ends_ptype = 0;  // PType code of the run ends
  uint64_t num_runs = 0;   // length of the ends and values children
  uint64_t offset = 0;
  TARNEL_PROTO_MESSAGE(RunEndMetadata);
};

struct ListViewMetadata {
  uint64_t elements_len = 0;
  int32_t offset_ptype = 0;  // PType code of the offsets
  int32_t size_ptype = 0;    // PType code of the sizes
  TARNEL_PROTO_MESSAGE(ListViewMetadata);
};

}  // namespace tarnel::proto
