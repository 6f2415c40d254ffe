/*
 * Ties the three metadata fields to message numbers 1, 2 and 3 in one schema table; bytes already
 * written are read by these numbers, so they must stay.
 */
#include "array/runend_metadata.hpp"

namespace tarnel::runend {
namespace {

constexpr auto kRunEnd = proto::message_schema<RunEndMetadata>(
    "RunEndMetadata", proto::implicit_field<proto::codec::Enum>(1, "ends_ptype", &RunEndMetadata::ends_ptype),
    proto::implicit_field<proto::codec::Uint64>(2, "num_runs", &RunEndMetadata::num_runs),
    proto::implicit_field<proto::codec::Uint64>(3, "offset", &RunEndMetadata::offset));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(RunEndMetadata, kRunEnd)

}  // namespace tarnel::runend
