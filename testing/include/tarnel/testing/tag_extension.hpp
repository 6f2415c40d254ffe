#pragma once
// Extension kinds for the serialization tests: one with a plug-in that checks
// its metadata and storage, one whose metadata cannot be serialized.

#include <string>
#include <vector>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/serde/dtype_session.hpp"

namespace tarnel::serde_test {

// A label over any primitive storage; the label is the metadata.
struct TagExt {
  using Metadata = std::string;
  static Id id() {
    static constinit IdCell cell{"test.tag"};
    return Id::intern_static(cell);
  }
  static void fmt_metadata(const Metadata& m, std::string& out) { out += m; }
  static void hash_metadata(const Metadata& m, Hasher& h) { h.write_str(m); }
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const Metadata& m) {
    return std::vector<uint8_t>(m.begin(), m.end());
  }
};

struct TagPlugin {
  static constexpr std::string_view name = "Tag";
  static Id id() { return TagExt::id(); }
  static TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage) {
    if (metadata.empty()) return TarnelError::other("Tag metadata must not be empty");
    if (!storage.is_primitive()) return TarnelError::other(fmt::format("Tag storage must be primitive, got {}", storage));
    return ExtDTypeRef(ExtDTypeOf<TagExt>::make(std::move(storage), std::string(metadata.begin(), metadata.end())));
  }
};

inline DType tag(DType storage, std::string label) {
  return DType::extension(ExtDTypeOf<TagExt>::make(std::move(storage), std::move(label)));
}

struct UnwritableExt {
  struct Metadata {
    bool operator==(const Metadata&) const = default;
  };
  static Id id() {
    static constinit IdCell cell{"test.unwritable"};
    return Id::intern_static(cell);
  }
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const Metadata&) {
    return TarnelError::other("metadata cannot be written");
  }
};

inline DType unwritable(DType storage) {
  return DType::extension(ExtDTypeOf<UnwritableExt>::make(std::move(storage), {}));
}

// A session that knows the tag kind and refuses unknown identifiers.
inline TarnelSession tag_session() {
  TarnelSession session = TarnelSession::empty();
  session.get_or_insert_default<DTypeSession>()->register_plugin(ext_dtype_plugin<TagPlugin>());
  return session;
}

}  // namespace tarnel::serde_test
