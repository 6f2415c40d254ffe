// The shared conformance suite over the zstd samples.
#include "tarnel/testing/encoding_conformance.hpp"
#include "tarnel/zstd/zstd_plugin.hpp"
#include "zstd_samples.hpp"

TARNEL_ENCODING_CONFORMANCE(Zstd, tarnel::zstd::add_zstd_session_parts, tarnel::zstd::conformance_samples());
