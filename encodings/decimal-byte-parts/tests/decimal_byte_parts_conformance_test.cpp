// The shared conformance suite over the decimal byte-parts samples.
#include "decimal_byte_parts_samples.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(DecimalByteParts, tarnel::decimal_byte_parts::add_decimal_byte_parts_session_parts,
                            tarnel::decimal_byte_parts::conformance_samples());
