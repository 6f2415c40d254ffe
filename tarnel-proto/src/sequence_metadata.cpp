/*
 * Gives SequenceMetadata its wire encoding and decoding through a schema of two optional message
 * fields, base as field 1 and multiplier as field 2.
 */
#include "tarnel/proto/sequence_metadata.hpp"

namespace tarnel::proto {
namespace {

constexpr auto kSequence = message_schema<SequenceMetadata>(
    "SequenceMetadata", optional_field<codec::Message<ScalarValueProto>>(1, "base", &SequenceMetadata::base),
    optional_field<codec::Message<ScalarValueProto>>(2, "multiplier", &SequenceMetadata::multiplier));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(SequenceMetadata, kSequence)

}  // namespace tarnel::proto
