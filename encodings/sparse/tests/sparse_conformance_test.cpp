// The shared conformance suite over the sparse samples.
#include "sparse_samples.hpp"
#include "tarnel/sparse/sparse_plugin.hpp"
#include "tarnel/testing/encoding_conformance.hpp"

TARNEL_ENCODING_CONFORMANCE(Sparse, tarnel::add_sparse_session_parts, tarnel::sparse::conformance_samples());
