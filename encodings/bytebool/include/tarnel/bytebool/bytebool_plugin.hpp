#pragma once
// The plug-in of the byte-bool encoding ("tarnel.bytebool"): empty metadata,
// one buffer (the bytes), an optional validity child; and the one routine
// that registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/bytebool/bytebool.hpp"

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::bytebool {

struct ByteBoolPlugin {
  using Encoding = ByteBool;
  static constexpr std::string_view name = "ByteBool";
  static constexpr size_t validity_slot = 0;

  static TarnelResult<ArrayParts<ByteBool>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                  std::span<const BufferHandle> buffers,
                                                  const ArrayChildren& children, const TarnelSession& session);
};

// Adds the plug-in and the execute-parent kernels (And/Or under "tarnel.binary",
// cast under "tarnel.cast", take under "tarnel.dict").
void register_bytebool(const EncodingTables& tables);

// Supplies `SessionPart::ByteBool`.
void add_bytebool_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::bytebool
