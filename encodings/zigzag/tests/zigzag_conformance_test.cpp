// The shared conformance suite over the zig-zag samples.
#include "tarnel/testing/encoding_conformance.hpp"
#include "tarnel/zigzag/zigzag_plugin.hpp"
#include "zigzag_samples.hpp"
#include "zigzag_test_env.hpp"

TARNEL_ENCODING_CONFORMANCE(ZigZag, tarnel::zigzag::testing::add_zigzag_and_fastlanes_parts,
                            tarnel::zigzag::conformance_samples());
