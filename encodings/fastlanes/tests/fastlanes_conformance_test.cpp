// The shared conformance suite over the FastLanes samples.
#include "fastlanes_samples.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(FastLanes, tarnel::fastlanes::add_fastlanes_session_parts,
                            tarnel::fastlanes::conformance_samples());
