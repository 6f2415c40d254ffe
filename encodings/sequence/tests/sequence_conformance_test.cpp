// The shared conformance suite over the sequence samples.
#include "sequence_samples.hpp"
#include "tarnel/sequence/sequence_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(Sequence, tarnel::add_sequence_session_parts, tarnel::sequence::conformance_samples());
