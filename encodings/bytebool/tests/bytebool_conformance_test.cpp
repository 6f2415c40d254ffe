// The shared conformance suite over the byte-bool samples.
#include "bytebool_samples.hpp"
#include "tarnel/bytebool/bytebool_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(ByteBool, tarnel::bytebool::add_bytebool_session_parts,
                            tarnel::bytebool::conformance_samples());
