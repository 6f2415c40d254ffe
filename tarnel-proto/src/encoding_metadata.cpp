/*
 * Binds the list-view metadata to three varint fields without presence: zeros are left out, so an
 * all-zero message encodes to no bytes and an empty span decodes to it.
 */
#include "tarnel/proto/encoding_metadata.hpp"

namespace tarnel::proto {
namespace {

constexpr auto kListView = message_schema<ListViewMetadata>(
    "ListViewMetadata", implicit_field<codec::Uint64>(1, "elements_len", &ListViewMetadata::elements_len),
    implicit_field<codec::Enum>(2, "offset_ptype", &ListViewMetadata::offset_ptype),
    implicit_field<codec::Enum>(3, "size_ptype", &ListViewMetadata::size_ptype));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(ListViewMetadata, kListView)

}  // namespace tarnel::proto
