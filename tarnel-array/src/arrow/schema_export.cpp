// Export of fields and schemas as `ArrowSchema` trees. Each node owns its
// strings and child structs through its private data; its release callback
// releases the children that the consumer has not moved out, then itself.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "format.hpp"
#include "metadata_blob.hpp"
#include "tarnel/array/arrow/c_schema.hpp"
#include "tarnel/utils/escape.hpp"

namespace tarnel::arrow {

namespace {

// Backs the raw pointers in an exported node. Once those are taken, the strings and the children
// vector must not change, since a reallocation would leave the consumer with dangling pointers.
struct SchemaPrivate {
  std::string format;
  std::string name;
  std::string metadata;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_ptrs;
  std::unique_ptr<ArrowSchema> dictionary;
};

void release_schema(ArrowSchema* schema) {
  if (schema == nullptr || schema->release == nullptr) return;
  auto* p = static_cast<SchemaPrivate*>(schema->private_data);
  // A child that was moved out, or never filled, has a null release and is skipped.
  for (ArrowSchema* child : p->child_ptrs) {
    if (child->release != nullptr) child->release(child);
  }
  if (p->dictionary && p->dictionary->release != nullptr) p->dictionary->release(p->dictionary.get());
  // Frees the strings and the child structs themselves, so it must follow the children's release
  // calls. Clearing release afterwards makes a second call a no-op.
  delete p;
  schema->release = nullptr;
  schema->private_data = nullptr;
}

// The interface passes names and formats as C strings, so a NUL inside would silently cut them
// short for the consumer.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int64_t flags_of(const DataType& type, bool nullable) {
  int64_t flags = nullable ? ARROW_FLAG_NULLABLE : 0;
  if (type.id() == TypeId::Dictionary && type.ordered()) flags |= ARROW_FLAG_DICTIONARY_ORDERED;
  if (type.id() == TypeId::Map && type.keys_sorted()) flags |= ARROW_FLAG_MAP_KEYS_SORTED;
  return flags;
}

// Fills `out` as soon as its own strings are ready, so that a failure further
// down can release the partial tree through `out` itself.
TarnelResult<void> export_node(const std::string& name, const DataType& type, bool nullable, const Metadata& metadata,
                               ArrowSchema* out, int depth) {
  // The root has depth 0. Errors from here to the assignment of `out` leave it untouched, so there
  // is nothing to release yet.
  if (depth > kMaxNestingDepth)
    return TarnelError::from_arrow(fmt::format("Cannot export a type nested deeper than {} levels", kMaxNestingDepth));
  if (has_nul(name)) return TarnelError::from_arrow(fmt::format("Cannot export field name \"{}\" with a NUL byte", DisplayEscaped{name}));
  auto p = std::make_unique<SchemaPrivate>();
  p->format = detail::format_string(type);
  if (type.id() == TypeId::Timestamp && type.time_zone() && has_nul(*type.time_zone()))
    return TarnelError::from_arrow(
        fmt::format("Cannot export time zone \"{}\" with a NUL byte", DisplayEscaped{*type.time_zone()}));
  p->name = name;
  TN_ASSIGN_OR_RETURN(p->metadata, detail::encode_metadata(metadata));

  const std::span<const Field> children = type.fields();
  p->children.resize(children.size());  // zeroed: a child not yet filled has no release
  // Pointers are taken only after the resize, when the elements no longer move.
  for (ArrowSchema& child : p->children) p->child_ptrs.push_back(&child);
  if (type.id() == TypeId::Dictionary) p->dictionary = std::make_unique<ArrowSchema>();

  *out = ArrowSchema{};
  out->format = p->format.c_str();
  out->name = p->name.c_str();
  // The blob may contain zero bytes; its reader goes by the lengths inside it and not by a
  // terminator.
  out->metadata = p->metadata.empty() ? nullptr : p->metadata.data();
  out->flags = flags_of(type, nullable);
  out->n_children = static_cast<int64_t>(children.size());
  out->children = p->child_ptrs.empty() ? nullptr : p->child_ptrs.data();
  out->dictionary = p->dictionary.get();
  out->release = release_schema;
  // Ownership passes to the node here, and from now on only release_schema frees it. The pointers
  // set above stay valid because the private data itself does not move.
  out->private_data = p.release();

  for (size_t i = 0; i < children.size(); ++i) {
    const Field& f = children[i];
    TarnelResult<void> r = export_node(f.name(), f.data_type(), f.nullable(), f.metadata(), out->children[i], depth + 1);
    if (!r.ok()) {
      // The failed child has released itself or was never filled, so its release is null. This
      // call then frees the earlier siblings and this node, and each level above does the same as
      // the error travels up.
      release_schema(out);
      return r;
    }
  }
  if (out->dictionary != nullptr) {
    // The values node has no field of its own, so it gets an empty name, no metadata and is marked
    // nullable. The names and flags of the column stay on the index node.
    TarnelResult<void> r = export_node("", type.value_type(), true, Metadata(), out->dictionary, depth + 1);
    if (!r.ok()) {
      release_schema(out);
      return r;
    }
  }
  return {};
}

}  // namespace

TarnelResult<void> export_field(const Field& field, ArrowSchema* out) {
  return export_node(field.name(), field.data_type(), field.nullable(), field.metadata(), out, 0);
}

TarnelResult<void> export_schema(const Schema& schema, ArrowSchema* out) {
  // A schema travels as a non-nullable struct node without a name, its columns as children and its
  // metadata on that root.
  return export_node("", schema.struct_type(), false, schema.metadata(), out, 0);
}

}  // namespace tarnel::arrow
