#pragma once
// "tarnel.uuid": a UUID stored as a fixed-size list of 16 non-nullable u8,
// optionally restricted to one UUID version.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/dtype/extension.hpp"

namespace tarnel {

enum class UuidVersion : uint8_t {
  Nil = 0, Mac = 1, Dce = 2, Md5 = 3, Random = 4, Sha1 = 5, SortMac = 6, SortRand = 7, Custom = 8, Max = 15,
};
std::string_view uuid_version_name(UuidVersion version);
void fmt_debug(DebugWriter& w, UuidVersion version);

struct UuidMetadata {
  std::optional<UuidVersion> version;
  friend bool operator==(const UuidMetadata&, const UuidMetadata&) = default;
  // UuidMetadata { version: Some(Random) }
  void fmt_debug(DebugWriter& w) const;
};

using UuidBytes = std::array<uint8_t, 16>;

struct Uuid {
  using Metadata = UuidMetadata;
  static constexpr std::string_view name = "Uuid";
  static constexpr uint32_t kSize = 16;

  static Id id();

  // FixedSizeList(u8 non-nullable, 16) with list nullability `n`.
  static DType storage_dtype(Nullability n);
  static DType dtype(Nullability n, std::optional<UuidVersion> version = std::nullopt);
  static TarnelResult<void> validate_dtype(const DType& storage);
  static TarnelResult<void> validate_storage(const UuidMetadata&, const DType& storage) { return validate_dtype(storage); }
  static TarnelResult<std::optional<UuidVersion>> deserialize_metadata(std::span<const uint8_t> metadata);
  static TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage);
  // The 16 bytes of a storage value, checked against the version when one is set.
  static TarnelResult<UuidBytes> unpack_native(const UuidMetadata& metadata, const ScalarValue& value);

  static void fmt_metadata(const UuidMetadata& m, std::string& out);
  static void hash_metadata(const UuidMetadata& m, Hasher& h);
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const UuidMetadata& m);
  static TarnelResult<void> validate_value(const ExtDTypeOf<Uuid>& self, const ScalarValue& value);
  static void fmt_value(const ExtDTypeOf<Uuid>& self, const ScalarValue& value, std::string& out);
};

using UuidDType = ExtDTypeOf<Uuid>;

// The 36-character lower-case hyphenated form.
std::string uuid_to_string(const UuidBytes& bytes);

}  // namespace tarnel
