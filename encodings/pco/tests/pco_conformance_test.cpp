// The shared conformance suite over the Pcodec samples.
#include "pco_samples.hpp"
#include "tarnel/pco/pco_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(Pco, tarnel::pco::add_pco_session_parts, tarnel::pco::conformance_samples());
