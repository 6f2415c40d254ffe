// The family's session part: every FastLanes encoding, in a fixed order.
#include <tarnel/array/array/encoding_tables.hpp>

#include "tarnel/fastlanes/fastlanes_plugin.hpp"

namespace tarnel::fastlanes {

void add_fastlanes_session_parts(SessionAssembly& assembly) {
  assembly.provide(SessionPart::FastLanes, [](const TarnelSession& session) {
    const EncodingTables tables = EncodingTables::of(session);
    register_bitpacked(tables);
    register_delta(tables);
    register_for(tables);
    register_rle(tables);
  });
}

}  // namespace tarnel::fastlanes
