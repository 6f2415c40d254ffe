// The family's session part: every FastLanes encoding, in a fixed order.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/executor/settings.hpp>

#include "tarnel/fastlanes/fastlanes_plugin.hpp"

namespace tarnel::fastlanes {

void add_fastlanes_session_parts(SessionAssembly& assembly) {
  // The session's executor settings pick the bit-packed plug-in variant.
  assembly.provide(SessionPart::FastLanes, [](const TarnelSession& session) {
    const EncodingTables tables = EncodingTables::of(session);
    register_bitpacked(tables, use_experimental_patched_array(session));
    register_delta(tables);
    register_for(tables);
    register_rle(tables);
  });
}

}  // namespace tarnel::fastlanes
