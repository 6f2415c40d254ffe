// The shared conformance suite over the ALP and ALP-RD samples.
#include "alp_samples.hpp"
#include "alp_test_env.hpp"
#include "tarnel/alp/alp_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(ALP, tarnel::alp::testing::add_alp_and_fastlanes_parts, tarnel::alp::conformance_samples());
