// The shared conformance suite over the date-time parts samples.
#include "datetime_parts_samples.hpp"
#include "tarnel/datetime-parts/datetime_parts_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(DateTimeParts, tarnel::datetime_parts::add_datetime_parts_session_parts,
                            tarnel::datetime_parts::conformance_samples());
