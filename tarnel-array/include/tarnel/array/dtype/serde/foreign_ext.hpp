#pragma once
// The extension kind of an identifier that no registered plug-in claims. It
// keeps identifier, storage type and metadata bytes exactly as read, so a type
// from another writer survives a read and a write unaltered and its values
// stay usable through their storage type.

#include <cstdint>
#include <string>
#include <vector>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

// Opaque metadata bytes, held as read.
struct ForeignExtMetadata {
  std::vector<uint8_t> bytes;

  friend bool operator==(const ForeignExtMetadata&, const ForeignExtMetadata&) = default;
  // ForeignExtMetadata([1, 2, 3])
  void fmt_debug(DebugWriter& w) const { w.tuple("ForeignExtMetadata").field(bytes).finish(); }
};

struct ForeignExt {
  using Metadata = ForeignExtMetadata;

  // "{n}B": only the size says anything about bytes nobody here understands.
  static void fmt_metadata(const Metadata& m, std::string& out) { out += fmt::format("{}B", m.bytes.size()); }
  static void hash_metadata(const Metadata& m, Hasher& h) {
    h.write_length_prefix(m.bytes.size());
    h.write_bytes(m.bytes);
  }
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const Metadata& m) { return m.bytes; }
};

using ForeignExtDType = ExtDTypeOf<ForeignExt>;

// Cannot fail: nothing about the parts is checked.
inline ExtDTypeRef new_foreign_ext_dtype(Id id, std::vector<uint8_t> metadata, DType storage) {
  return ForeignExtDType::make_with_id(id, std::move(storage), ForeignExtMetadata{std::move(metadata)});
}

}  // namespace tarnel
