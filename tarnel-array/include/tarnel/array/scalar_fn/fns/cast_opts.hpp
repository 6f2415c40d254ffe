#pragma once
// The serialized options of "tarnel.cast": the message CastOpts, whose one
// field (1, `target`) is the target type.

#include <cstdint>
#include <span>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

struct CastOpts {
  // The target type; unknown fields are skipped, a missing target is an error.
  static TarnelResult<DType> decode(std::span<const uint8_t> bytes, const TarnelSession& session);
  static TarnelResult<std::vector<uint8_t>> encode(const DType& target);
};

}  // namespace tarnel
