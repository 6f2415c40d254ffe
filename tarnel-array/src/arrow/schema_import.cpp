// Import of `ArrowSchema` trees. Everything in them comes from outside: each
// pointer, count and format is checked before it is followed or trusted.

#include <fmt/format.h>

#include "format.hpp"
#include "metadata_blob.hpp"
#include "tarnel/array/arrow/c_schema.hpp"
#include "tarnel/utils/escape.hpp"

namespace tarnel::arrow {

namespace {

// Counts visits over the whole tree, as the depth limit alone does not bound the work: if each
// level lists the same child twice, 20 levels already mean about a million visits.
struct ImportBudget {
  int64_t nodes = 0;
};

// Releases a taken-over schema on every way out.
struct ReleaseGuard {
  ArrowSchema* schema;
  ~ReleaseGuard() {
    if (schema->release != nullptr) schema->release(schema);
  }
};

TarnelError invalid(std::string message) { return TarnelError::from_arrow(std::move(message)); }

// How many children a node of this format must have; nullopt for any number.
std::optional<int64_t> expected_children(const detail::FormatHead& head) {
  switch (head.id) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::FixedSizeList:
    case TypeId::Map: return 1;
    case TypeId::RunEndEncoded: return 2;
    case TypeId::Union: return static_cast<int64_t>(head.type_codes.size());
    case TypeId::Struct: return std::nullopt;
    // Leaf types have no children. A dictionary node counts as its index type here, since its
    // values hang on a separate pointer.
    default: return 0;
  }
}

// Checks the node itself first, then imports its children, and builds the type last from the
// finished fields. It releases nothing on any path; that is left to import_field, which owns the
// root.
TarnelResult<Field> import_node(const ArrowSchema& s, ImportBudget& budget, int depth) {
  if (depth > kMaxNestingDepth)
    return invalid(fmt::format("ArrowSchema nested deeper than {} levels", kMaxNestingDepth));
  if (++budget.nodes > kMaxTreeNodes) return invalid(fmt::format("ArrowSchema has more than {} nodes", kMaxTreeNodes));
  // A null release marks a node that was released or moved out, so its other pointers may dangle
  // and must not be read.
  if (s.release == nullptr) return invalid("ArrowSchema node was already released");
  if (s.format == nullptr) return invalid("ArrowSchema node has no format string");
  TN_ASSIGN_OR_RETURN(detail::FormatHead head, detail::parse_format(s.format));
  std::string name = s.name != nullptr ? std::string(s.name) : std::string();
  TN_ASSIGN_OR_RETURN(Metadata metadata, detail::decode_metadata(s.metadata));
  const bool nullable = (s.flags & ARROW_FLAG_NULLABLE) != 0;

  // The upper bound comes before the reserve below, so an absurd count cannot cause a huge
  // allocation.
  if (s.n_children < 0 || s.n_children > kMaxTreeNodes)
    return invalid(fmt::format("ArrowSchema node \"{}\" has an invalid child count {}", DisplayEscaped{s.format}, s.n_children));
  // The switch further down relies on this when it takes children[0] and children[1] without a
  // check of its own. A union must have as many children as its format has type codes.
  if (const std::optional<int64_t> want = expected_children(head); want && *want != s.n_children)
    return invalid(fmt::format("ArrowSchema node \"{}\" has {} children, expected {}", DisplayEscaped{s.format}, s.n_children, *want));
  // With a count of 0 the child array is not touched and may be null.
  if (s.n_children > 0 && s.children == nullptr)
    return invalid(fmt::format("ArrowSchema node \"{}\" has {} children but no child array", DisplayEscaped{s.format}, s.n_children));

  std::vector<Field> children;
  children.reserve(static_cast<size_t>(s.n_children));
  for (int64_t i = 0; i < s.n_children; ++i) {
    const ArrowSchema* child = s.children[i];
    if (child == nullptr) return invalid(fmt::format("ArrowSchema node \"{}\" has a null child {}", DisplayEscaped{s.format}, i));
    // The same budget goes down by reference, so siblings and their subtrees draw on one total.
    TN_ASSIGN_OR_RETURN(Field f, import_node(*child, budget, depth + 1));
    children.push_back(std::move(f));
  }

  DataType type;
  switch (head.id) {
    case TypeId::List: type = DataType::list(std::move(children[0])); break;
    case TypeId::LargeList: type = DataType::large_list(std::move(children[0])); break;
    case TypeId::ListView: type = DataType::list_view(std::move(children[0])); break;
    case TypeId::LargeListView: type = DataType::large_list_view(std::move(children[0])); break;
    case TypeId::FixedSizeList: type = DataType::fixed_size_list(std::move(children[0]), head.list_size); break;
    case TypeId::Struct: type = DataType::struct_(std::move(children)); break;
    case TypeId::Map:
      // The entries child must itself be a struct with two fields; the child count checked above
      // says nothing about its shape.
      if (children[0].data_type().id() != TypeId::Struct || children[0].data_type().fields().size() != 2)
        return invalid("ArrowSchema map entries must be a struct of a key and a value");
      type = DataType::map(std::move(children[0]), (s.flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0);
      break;
    case TypeId::Union: type = DataType::union_(head.union_mode, std::move(children), std::move(head.type_codes)); break;
    case TypeId::RunEndEncoded: {
      // Reads the child's type before children[0] is moved from.
      const TypeId r = children[0].data_type().id();
      if (r != TypeId::Int16 && r != TypeId::Int32 && r != TypeId::Int64)
        return invalid(fmt::format("ArrowSchema run ends must be Int16, Int32 or Int64, got {}", children[0].data_type()));
      type = DataType::run_end_encoded(std::move(children[0]), std::move(children[1]));
      break;
    }
    // Leaf kinds were completed by the format parser and need nothing from the children.
    default: type = std::move(head.leaf); break;
  }

  // The node's format described the index type, so `type` becomes the index and is wrapped: format
  // "i" with a dictionary of format "u" gives Int32 indices into Utf8 values. Name, nullability
  // and metadata of the result come from this node; of the dictionary node only the data type is
  // kept.
  if (s.dictionary != nullptr) {
    if (!type.is_integer())
      return invalid(fmt::format("ArrowSchema dictionary index type must be an integer type, got {}", type));
    TN_ASSIGN_OR_RETURN(Field values, import_node(*s.dictionary, budget, depth + 1));
    type = DataType::dictionary(std::move(type), values.data_type(), (s.flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0);
  }
  return Field(std::move(name), std::move(type), nullable, std::move(metadata));
}

}  // namespace

// Takes over a live schema and releases it whether the import succeeds or fails, so the caller
// must not use it afterwards. A null or already released one is refused before the guard exists.
TarnelResult<Field> import_field(ArrowSchema* schema) {
  if (schema == nullptr) return invalid("ArrowSchema pointer is null");
  if (schema->release == nullptr) return invalid("ArrowSchema was already released");
  // Lives until import_node has returned. Releasing the root also covers its children, so only the
  // root gets a guard.
  ReleaseGuard guard{schema};
  ImportBudget budget;
  return import_node(*schema, budget, 0);
}

// The schema is already released when the root type is checked, so an error here needs no cleanup.
// Of the root, only the fields and metadata survive; its name and nullability are dropped.
TarnelResult<Schema> import_schema(ArrowSchema* schema) {
  TN_ASSIGN_OR_RETURN(Field root, import_field(schema));
  if (root.data_type().id() != TypeId::Struct)
    return invalid(fmt::format("Arrow schema root must be a struct, got {}", root.data_type()));
  const std::span<const Field> fields = root.data_type().fields();
  // The fields are copied because the span only views storage reached through `root`.
  return Schema(std::vector<Field>(fields.begin(), fields.end()), root.metadata());
}

}  // namespace tarnel::arrow
