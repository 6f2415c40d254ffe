#pragma once
// Metadata of the sequence encoding: its base and multiplier as scalar value
// messages. Their primitive type is the node's logical type; the writer
// always writes both fields, base first.

#include "tarnel/proto/boxed.hpp"
#include "tarnel/proto/scalar.hpp"
#include "tarnel/proto/schema.hpp"

namespace tarnel::sequence {

struct SequenceMetadata {
  proto::Boxed<proto::ScalarValueProto> base{};
  proto::Boxed<proto::ScalarValueProto> multiplier{};
  TARNEL_PROTO_MESSAGE(SequenceMetadata);
};

}  // namespace tarnel::sequence
