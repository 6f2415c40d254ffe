#pragma once
// The metadata message of a run-end node: the ends' PType code, the number of
// runs and the offset. A node's metadata bytes are exactly the message's
// encoding. The PType field keeps any 32-bit value as decoded; the plug-in
// decides what an unknown code means.

#include <cstdint>
#include <span>

#include <tarnel/proto/schema.hpp>

namespace tarnel::runend {

struct RunEndMetadata {
  int32_t ends_ptype = 0;  // PType code of the run ends
  uint64_t num_runs = 0;   // length of the ends and values children
  uint64_t offset = 0;
  TARNEL_PROTO_MESSAGE(RunEndMetadata);
};

}  // namespace tarnel::runend
