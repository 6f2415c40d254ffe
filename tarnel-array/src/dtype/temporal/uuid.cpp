/*
 * Implements UUIDs as an extension type over a fixed-size list of non-nullable u8, with an
 * optional version as metadata. Types built here get their storage from storage_dtype, while
 * deserialized ones must pass validate_dtype. unpack_native turns a tuple scalar into bytes and,
 * when the type names a version, checks the value against it. Both validation and display depend
 * on that method.
 */
#include "tarnel/array/dtype/temporal/uuid.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/utils/debug.hpp"
#include "temporal_common.hpp"

namespace tarnel {

using namespace temporal_detail;

std::string_view uuid_version_name(UuidVersion version) {
  switch (version) {
    case UuidVersion::Nil: return "Nil";
    case UuidVersion::Mac: return "Mac";
    case UuidVersion::Dce: return "Dce";
    case UuidVersion::Md5: return "Md5";
    case UuidVersion::Random: return "Random";
    case UuidVersion::Sha1: return "Sha1";
    case UuidVersion::SortMac: return "SortMac";
    case UuidVersion::SortRand: return "SortRand";
    case UuidVersion::Custom: return "Custom";
    case UuidVersion::Max: return "Max";
  }
  return "?";
}

void fmt_debug(DebugWriter& w, UuidVersion version) { w.unit(uuid_version_name(version)); }

void UuidMetadata::fmt_debug(DebugWriter& w) const { w.record("UuidMetadata").field("version", version).finish(); }

// Lowercase hex in byte order, grouped 8-4-4-4-12 digits.
std::string uuid_to_string(const UuidBytes& b) {
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

Id Uuid::id() {
  static constinit IdCell cell{"tarnel.uuid"};
  return Id::intern_static(cell);
}

// The nullability applies to the UUID as a whole; a single byte can never be null, and
// validate_dtype insists on the same.
DType Uuid::storage_dtype(Nullability n) {
  return DType::fixed_size_list(DType::primitive(PType::U8, Nullability::NonNullable), kSize, n);
}

DType Uuid::dtype(Nullability n, std::optional<UuidVersion> version) {
  return DType::extension(UuidDType::make(storage_dtype(n), UuidMetadata{version}));
}

// The order matters: each test establishes the shape that the next accessor reads, such as the
// list kind before its size and the primitive kind before its ptype. The nullability of the list
// itself is not restricted.
TarnelResult<void> Uuid::validate_dtype(const DType& storage) {
  if (!storage.is_fixed_size_list())
    return TarnelError::other(fmt::format("UUID storage dtype must be a FixedSizeList, got {}", storage.to_string()));
  if (storage.list_size() != kSize)
    return TarnelError::other(
        fmt::format("UUID storage FixedSizeList must have size {}, got {}", kSize, storage.list_size()));
  const DType& element = storage.element_type();
  if (!element.is_primitive())
    return TarnelError::other(fmt::format("UUID element dtype must be Primitive(U8), got {}", element.to_string()));
  if (element.as_ptype() != PType::U8)
    return TarnelError::other(fmt::format("UUID element dtype must be U8, got {}", ptype_name(element.as_ptype())));
  if (element.is_nullable()) return TarnelError::other("UUID element dtype must be non-nullable");
  return {};
}

TarnelResult<std::optional<UuidVersion>> Uuid::deserialize_metadata(std::span<const uint8_t> metadata) {
  if (metadata.size() > 1)
    return TarnelError::other(fmt::format("UUID metadata must be 0 or 1 bytes, got {}", metadata.size()));
  // Empty metadata is valid and means that the type accepts any version.
  if (metadata.empty()) return std::optional<UuidVersion>();
  const uint8_t b = metadata[0];
  // Codes 0 to 8 are cast straight to the enum, so its first nine values must keep these numbers.
  // 15 and 255 both stand for Max, and the codes between are refused.
  if (b <= 8) return std::optional<UuidVersion>(static_cast<UuidVersion>(b));
  if (b == 15 || b == 255) return std::optional<UuidVersion>(UuidVersion::Max);
  return TarnelError::other(fmt::format("unknown UUID version discriminant: {}", b));
}

TarnelResult<ExtDTypeRef> Uuid::deserialize(std::span<const uint8_t> metadata, DType storage) {
  TN_ASSIGN_OR_RETURN(std::optional<UuidVersion> version, deserialize_metadata(metadata));
  TN_TRY(validate_dtype(storage));
  return ExtDTypeRef(UuidDType::make(std::move(storage), UuidMetadata{version}));
}

TarnelResult<UuidBytes> Uuid::unpack_native(const UuidMetadata& metadata, const ScalarValue& value) {
  // A value of another shape is an error rather than a stop: values can come from files.
  if (!value.is_tuple()) return TarnelError::other("ScalarValue is not a Tuple");
  const ScalarValue::Tuple& elements = value.as_tuple();
  // Must precede the loop, which indexes the tuple up to kSize without further bounds checks.
  if (elements.size() != kSize)
    return TarnelError::other(fmt::format("UUID scalar must have exactly {} bytes, got {}", kSize, elements.size()));
  UuidBytes bytes{};
  for (size_t i = 0; i < kSize; ++i) {
    if (!elements[i]) return TarnelError::other(fmt::format("UUID byte at index {} must not be null", i));
    if (!elements[i]->is_primitive()) return TarnelError::other("ScalarValue is not a Primitive");
    const PValue p = elements[i]->as_primitive();
    // The type is compared before the cast, so an element of a wider integer type is refused even
    // when its number would fit a byte.
    if (p.ptype() != PType::U8) return TarnelError::other(fmt::format("UUID byte at index {} must be U8", i));
    TN_ASSIGN_OR_RETURN(bytes[i], p.cast_u8());
  }
  // With no version in the type, the bytes are returned with no look at their version bits.
  if (!metadata.version) return bytes;
  // The version sits in the high four bits of byte 6: 0x4F there gives version 4.
  const uint8_t nibble = bytes[6] >> 4;
  // The lambda is called on the spot. It tests whether all bytes are 0x00 when the nibble is 0,
  // and whether all are 0xFF otherwise; the result matters only for nibbles 0 and 15.
  const bool all = [&](uint8_t v) { return std::all_of(bytes.begin(), bytes.end(), [v](uint8_t b) { return b == v; }); }(
      nibble == 0 ? 0x00 : 0xFF);
  // Nibbles 1 to 8 are accepted as they are. 0 and 15 count only for the all-zero and all-ones
  // UUIDs, so a UUID with nibble 0 and a non-zero byte elsewhere is refused, as are nibbles 9 to
  // 14.
  const bool recognised = (nibble >= 1 && nibble <= 8) || ((nibble == 0 || nibble == 15) && all);
  if (!recognised) return TarnelError::other("UUID has unrecognized version nibble");
  const auto expected = static_cast<uint8_t>(*metadata.version);
  if (nibble != expected)
    return TarnelError::other(fmt::format("UUID version mismatch: expected v{}, got v{}", expected, nibble));
  return bytes;
}

void Uuid::fmt_metadata(const UuidMetadata& m, std::string& out) {
  if (m.version) out += fmt::format("v{}", static_cast<uint8_t>(*m.version));
}

void Uuid::hash_metadata(const UuidMetadata& m, Hasher& h) {
  // The presence flag keeps a type without a version distinct from one whose version code is 0.
  h.write_usize(m.version ? 1 : 0);
  if (m.version) h.write_u8(static_cast<uint8_t>(*m.version));
}

TarnelResult<std::vector<uint8_t>> Uuid::serialize_metadata(const UuidMetadata& m) {
  // No version is written as no bytes at all, which deserialize_metadata reads back as an absent
  // version.
  if (!m.version) return std::vector<uint8_t>{};
  return std::vector<uint8_t>{static_cast<uint8_t>(*m.version)};
}

TarnelResult<void> Uuid::validate_value(const UuidDType& self, const ScalarValue& value) {
  TN_TRY(unpack_native(self.metadata(), value));
  return {};
}

void Uuid::fmt_value(const UuidDType& self, const ScalarValue& value, std::string& out) {
  TarnelResult<UuidBytes> bytes = unpack_native(self.metadata(), value);
  // A value that fails the version check is also shown as an unpack error, not as its hex digits.
  if (!bytes) return fmt_unpack_error(value, self.id(), out);
  out += uuid_to_string(*bytes);
}

}  // namespace tarnel
