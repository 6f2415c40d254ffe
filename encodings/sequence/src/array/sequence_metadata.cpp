/*
 * Ties the two members of SequenceMetadata to protobuf fields 1 and 2, from which the message's
 * encoding and decoding are defined.
 */
#include "array/sequence_metadata.hpp"

namespace tarnel::sequence {
namespace {

// The field numbers are part of the stored bytes, so renumbering them would make existing metadata
// misread.
constexpr auto kSequence = proto::message_schema<SequenceMetadata>(
    "SequenceMetadata", proto::optional_field<proto::codec::Message<proto::ScalarValueProto>>(1, "base", &SequenceMetadata::base),
    proto::optional_field<proto::codec::Message<proto::ScalarValueProto>>(2, "multiplier", &SequenceMetadata::multiplier));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(SequenceMetadata, kSequence)

}  // namespace tarnel::sequence
