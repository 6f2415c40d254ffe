/*
 * Stores the target type of a cast as a one-field protobuf message and reads it back. Encoding
 * goes through the type's own proto form, and decoding hands that form to the type together with
 * the session.
 */
#include "tarnel/array/scalar_fn/fns/cast_opts.hpp"

#include <optional>

#include "tarnel/proto/dtype.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"

namespace tarnel {

namespace scalar_fn_detail {

struct CastOptsProto {
  std::optional<proto::DTypeProto> target{};
  TARNEL_PROTO_MESSAGE(CastOptsProto);
};

namespace {
// Field number 1 is part of the stored format: under another number, bytes written earlier would
// no longer yield a target.
constexpr auto kCastOptsSchema = proto::message_schema<CastOptsProto>(
    "CastOpts", proto::optional_field<proto::codec::Message<proto::DTypeProto>>(1, "target", &CastOptsProto::target));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(CastOptsProto, kCastOptsSchema)

}  // namespace scalar_fn_detail

using scalar_fn_detail::CastOptsProto;

TarnelResult<DType> CastOpts::decode(std::span<const uint8_t> bytes, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(CastOptsProto message, CastOptsProto::decode(bytes).into_result());
  // The field is optional in the message, so bytes without it can still decode; the absence is
  // turned into an error here.
  if (!message.target) return TarnelError::other("Missing target dtype in Cast expression");
  return DType::from_proto(*message.target, session);
}

TarnelResult<std::vector<uint8_t>> CastOpts::encode(const DType& target) {
  TN_ASSIGN_OR_RETURN(proto::DTypeProto dtype, target.to_proto());
  return proto::encode_to_vec(CastOptsProto{std::move(dtype)});
}

}  // namespace tarnel
