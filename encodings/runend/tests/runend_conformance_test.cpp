// The shared conformance suite over the run-end samples.
#include "runend_samples.hpp"
#include "tarnel/runend/runend_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(RunEnd, tarnel::add_runend_session_parts, tarnel::runend::conformance_samples());
