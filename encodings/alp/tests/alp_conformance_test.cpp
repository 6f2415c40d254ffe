// The shared conformance suite over the ALP and ALP-RD samples.
#include "alp_samples.hpp"
#include "tarnel/alp/alp_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(ALP, tarnel::alp::add_alp_session_parts, tarnel::alp::conformance_samples());
