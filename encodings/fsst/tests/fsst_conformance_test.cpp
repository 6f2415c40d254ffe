// The shared conformance suite over the FSST samples.
#include "fsst_samples.hpp"
#include "tarnel/fsst/fsst_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(Fsst, tarnel::fsst::add_fsst_session_parts, tarnel::fsst::conformance_samples());
