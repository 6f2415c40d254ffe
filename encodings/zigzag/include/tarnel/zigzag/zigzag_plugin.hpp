#pragma once
// The plug-in of the zig-zag encoding ("tarnel.zigzag"): empty metadata, no
// buffers, the encoded child as the one child; and the one routine that
// registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::zigzag {

struct ZigZagPlugin {
  using Encoding = ZigZag;
  static constexpr std::string_view name = "ZigZag";

  static TarnelResult<ArrayParts<ZigZag>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                const TarnelSession& session);
};

// Adds the plug-in, the take kernel under "tarnel.dict" and the row-fetch hook.
void register_zigzag(const EncodingTables& tables);

// Supplies `SessionPart::ZigZag`.
void add_zigzag_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::zigzag
