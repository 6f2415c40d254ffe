// The shared conformance suite over the zig-zag samples.
#include "tarnel/testing/encoding_conformance.hpp"
#include "tarnel/zigzag/zigzag_plugin.hpp"
#include "zigzag_samples.hpp"

TARNEL_ENCODING_CONFORMANCE(ZigZag, tarnel::zigzag::add_zigzag_session_parts, tarnel::zigzag::conformance_samples());
