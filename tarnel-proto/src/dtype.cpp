/*
 * Binds the logical-type messages to their wire layout: constexpr tables pair field numbers and
 * codecs with struct members, and the macros at the end turn each table into length, encode, merge
 * and decode operations. DTypeProto is a oneof over the type messages, while Struct, List,
 * Extension and FixedSizeList hold DTypeProto again, so nested types recurse through these
 * operations. Numbers and codecs fix the encoded bytes; the quoted names appear only in decode
 * errors.
 */
#include "tarnel/proto/dtype.hpp"

namespace tarnel::proto {
namespace {

// The number is a parameter because Union keeps its flag in field 4, the others in field 1. False
// is not written, so a non-nullable Bool takes no bytes and a nullable one is 08 01; a nullable
// Union is 20 01.
template <class M>
constexpr auto nullable_only(std::string_view name, uint32_t number) {
  return message_schema<M>(name, implicit_field<codec::Bool>(number, "nullable", &M::nullable));
}

constexpr auto kNull = message_schema<Null>("Null");
constexpr auto kBool = nullable_only<Bool>("Bool", 1);
constexpr auto kUtf8 = nullable_only<Utf8>("Utf8", 1);
constexpr auto kBinary = nullable_only<Binary>("Binary", 1);
constexpr auto kVariant = nullable_only<Variant>("Variant", 1);
constexpr auto kUnion = nullable_only<Union>("Union", 4);

constexpr auto kPrimitive =
    message_schema<Primitive>("Primitive", implicit_field<codec::Enum>(1, "type", &Primitive::type),
                              implicit_field<codec::Bool>(2, "nullable", &Primitive::nullable));

// A negative scale is sign-extended to 64 bits, so -2 takes ten varint bytes after its key.
constexpr auto kDecimal =
    message_schema<Decimal>("Decimal", implicit_field<codec::Uint32>(1, "precision", &Decimal::precision),
                            implicit_field<codec::Int32>(2, "scale", &Decimal::scale),
                            implicit_field<codec::Bool>(3, "nullable", &Decimal::nullable));

// Names and dtypes are separate repeated fields: decoding appends to each on its own and does not
// compare their lengths.
constexpr auto kStruct =
    message_schema<Struct>("Struct", repeated_field<codec::String>(1, "names", &Struct::names),
                           repeated_field<codec::Message<DTypeProto>>(2, "dtypes", &Struct::dtypes),
                           implicit_field<codec::Bool>(3, "nullable", &Struct::nullable));

constexpr auto kList =
    message_schema<List>("List", optional_field<codec::Message<DTypeProto>>(1, "element_type", &List::element_type),
                         implicit_field<codec::Bool>(2, "nullable", &List::nullable));

// Metadata has presence, so an empty byte string is still written and stays distinct from an
// absent one, while an empty id is left out.
constexpr auto kExtension =
    message_schema<Extension>("Extension", implicit_field<codec::String>(1, "id", &Extension::id),
                              optional_field<codec::Message<DTypeProto>>(2, "storage_dtype", &Extension::storage_dtype),
                              optional_field<codec::Bytes>(3, "metadata", &Extension::metadata));

constexpr auto kFixedSizeList = message_schema<FixedSizeList>(
    "FixedSizeList", optional_field<codec::Message<DTypeProto>>(1, "element_type", &FixedSizeList::element_type),
    implicit_field<codec::Uint32>(2, "size", &FixedSizeList::size),
    implicit_field<codec::Bool>(3, "nullable", &FixedSizeList::nullable));

template <class M>
constexpr Arm<codec::Message<M>> kind(uint32_t number) {
  return arm<codec::Message<M>>(number);
}

// An arm's position selects the variant alternative and its number selects the wire field, so a
// new type goes at the same position in both lists.
constexpr auto kDType = message_schema<DTypeProto>(
    "DType", oneof_field("dtype_type", &DTypeProto::dtype_type, kind<Null>(1), kind<Bool>(2), kind<Primitive>(3),
                         kind<Decimal>(4), kind<Utf8>(5), kind<Binary>(6), kind<Struct>(7), kind<List>(8),
                         kind<Extension>(9), kind<FixedSizeList>(10), kind<Variant>(11), kind<Union>(12)));

constexpr auto kFieldNames =
    message_schema<FieldNamesProto>("FieldNames", repeated_field<codec::String>(1, "names", &FieldNamesProto::names));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(Null, kNull)
TARNEL_PROTO_DEFINE_MESSAGE(Bool, kBool)
TARNEL_PROTO_DEFINE_MESSAGE(Primitive, kPrimitive)
TARNEL_PROTO_DEFINE_MESSAGE(Decimal, kDecimal)
TARNEL_PROTO_DEFINE_MESSAGE(Utf8, kUtf8)
TARNEL_PROTO_DEFINE_MESSAGE(Binary, kBinary)
TARNEL_PROTO_DEFINE_MESSAGE(Struct, kStruct)
TARNEL_PROTO_DEFINE_MESSAGE(List, kList)
TARNEL_PROTO_DEFINE_MESSAGE(Extension, kExtension)
TARNEL_PROTO_DEFINE_MESSAGE(FixedSizeList, kFixedSizeList)
TARNEL_PROTO_DEFINE_MESSAGE(Variant, kVariant)
TARNEL_PROTO_DEFINE_MESSAGE(Union, kUnion)
TARNEL_PROTO_DEFINE_MESSAGE(DTypeProto, kDType)
TARNEL_PROTO_DEFINE_MESSAGE(FieldNamesProto, kFieldNames)

}  // namespace tarnel::proto
