#include "read_tarnel/schema_merge.hpp"

#include <duckdb.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include <tarnel/utils/escape.hpp>

#include "read_tarnel/column_names.hpp"
#include "read_tarnel/text_or_bytes.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// Where the parts of the table so far come from, so that a refusal names
// the two files that disagree: the file being merged in, and the first
// file of each column, member and metadata key (by their place in the
// table: a field's path, a key after a newline). A part that came with its
// parent is its parent's.
struct Merging {
  std::string file;
  std::unordered_map<std::string, std::string> first_files;
  bool respelled = false;  // the file spells a column or member otherwise than the table

  const std::string& first_file(const std::string& site, const std::string& parents) const {
    const auto found = first_files.find(site);
    return found == first_files.end() ? parents : found->second;
  }
  void first_seen(const std::string& site) { first_files.try_emplace(site, file); }
};

// `into` with the entries of `from`, the metadata of the part of the table
// at `site` (empty: the table's own), which files before gave from
// `first_file` on.
void merge_metadata(arrow::Metadata& into, const arrow::Metadata& from, const std::string& site,
                    const std::string& first_file, Merging& merging) {
  for (const auto& [key, value] : from.entries()) {
    const std::string key_site = site + '\n' + key;
    const std::optional<std::string_view> held = into.get(key);
    if (!held) {
      into.set(key, value);
      merging.first_seen(key_site);
    } else if (*held != value) {
      const std::string field = site.empty() ? "" : fmt::format("field '{}' ", DisplayEscaped{site});
      throw duckdb::InvalidInputException(
          fmt::format("Fail to merge schema due to conflicting metadata. Key '{}' has different values '{}' and '{}' "
                      "({}of {} and {})",
                      DisplayEscaped{key}, DisplayEscaped{*held}, DisplayEscaped{value}, field,
                      merging.first_file(key_site, first_file), merging.file));
    }
  }
}

// A type of the file being merged that the table's values, of the type the
// files before gave from `first_file` on, cannot hold.
[[noreturn]] void not_compatible(const std::string& site, const DType& dtype, const DType& table_dtype,
                                 const std::string& first_file, const Merging& merging) {
  throw duckdb::InvalidInputException(fmt::format(
      "Fail to merge schema field '{}' because its type in {}, {}, is not compatible with its type in {}, {}",
      DisplayEscaped{site}, merging.file, dtype.to_string(), first_file,
      table_dtype.to_string()));
}

// The type of the field at `index` of `fields`, the `kind` ("column",
// "member") at `site` of `file`.
DType field_dtype(const StructFields& fields, size_t index, std::string_view kind, std::string_view site,
                  const std::string& file) {
  std::optional<DType> dtype = fields.field_by_index(index);
  if (!dtype) {
    throw duckdb::InvalidInputException(fmt::format("Failed to read the type of {} {} of {}", kind,
                                                    DisplayEscaped{site}, file));
  }
  return std::move(*dtype);
}

DType member_dtype(const StructFields& fields, size_t index, const std::string& site, const std::string& file) {
  return field_dtype(fields, index, "member", site, file);
}

// A list type of the kind of `like` over `element`.
arrow::DataType list_like(const arrow::DataType& like, arrow::Field element) {
  switch (like.id()) {
    case arrow::TypeId::LargeList: return arrow::DataType::large_list(std::move(element));
    case arrow::TypeId::ListView: return arrow::DataType::list_view(std::move(element));
    case arrow::TypeId::LargeListView: return arrow::DataType::large_list_view(std::move(element));
    case arrow::TypeId::FixedSizeList: return arrow::DataType::fixed_size_list(std::move(element), like.list_size());
    default: return arrow::DataType::list(std::move(element));
  }
}

// A column, or a member of one, as the files so far give it: its type, and
// that type as DuckDB is shown it.
struct Typed {
  DType dtype;
  arrow::Field field;
};

// What merges into a part of the table: the part's place (its field path),
// the file its type first came from, and the file being merged's type of it.
struct MergeInput {
  const std::string& site;
  const std::string& first_file;
  const DType& dtype;
  const arrow::Field& field;
};

void merge_typed(Typed& into, const MergeInput& more, Merging& merging, bool& one_type);

// The members of two structs united by name (places_in), in the
// order they first appear; one that a struct lacks is nullable.
Typed merged_struct(const Typed& into, const MergeInput& more, Merging& merging, bool& one_type) {
  const StructFields& held = into.dtype.as_struct_fields();
  const StructFields& added = more.dtype.as_struct_fields();
  const std::span<const arrow::Field> held_fields = into.field.data_type().fields();
  const std::span<const arrow::Field> added_fields = more.field.data_type().fields();
  if (held.size() != held_fields.size() || added.size() != added_fields.size()) {
    not_compatible(more.site, more.dtype, into.dtype, more.first_file, merging);
  }
  const auto site_of = [&](const FieldName& name) { return more.site + "." + std::string(name.view()); };
  const std::vector<std::optional<size_t>> places = places_in(held.names().span(), added.names().span());
  std::vector<bool> placed(added.size(), false);
  std::vector<Typed> members;
  std::vector<FieldName> names;
  for (size_t i = 0; i < held.size(); ++i) {
    const std::string site = site_of(held.names()[i]);
    const std::string& first_file = merging.first_file(site, more.first_file);
    Typed member{member_dtype(held, i, site, first_file), held_fields[i]};
    if (const std::optional<size_t> found = places[i]) {
      placed[*found] = true;
      if (!(held.names()[i] == added.names()[*found])) merging.respelled = true;
      const DType dtype = member_dtype(added, *found, site, merging.file);
      merge_typed(member, MergeInput{site, first_file, dtype, added_fields[*found]}, merging, one_type);
    } else {
      member = Typed{member.dtype.as_nullable(), member.field.with_nullable(true)};
    }
    members.push_back(std::move(member));
    names.push_back(held.names()[i]);
  }
  for (size_t i = 0; i < added.size(); ++i) {
    if (placed[i]) continue;
    const std::string site = site_of(added.names()[i]);
    merging.first_seen(site);
    members.push_back(
        Typed{member_dtype(added, i, site, merging.file).as_nullable(), added_fields[i].with_nullable(true)});
    names.push_back(added.names()[i]);
  }
  std::vector<std::pair<FieldName, DType>> pairs;
  std::vector<arrow::Field> arrow_members;
  for (size_t i = 0; i < members.size(); ++i) {
    pairs.emplace_back(names[i], std::move(members[i].dtype));
    arrow_members.push_back(std::move(members[i].field));
  }
  return Typed{DType::struct_(StructFields::from_pairs(std::move(pairs)), into.dtype.nullability()),
               arrow::Field(into.field.name(), arrow::DataType::struct_(std::move(arrow_members)),
                            into.field.nullable(), into.field.metadata())};
}

// Two lists of one kind (and of one size, when fixed), their elements merged.
Typed merged_list(const Typed& into, const MergeInput& more, Merging& merging, bool& one_type) {
  const arrow::DataType& held = into.field.data_type();
  const DType& dtype = more.dtype;
  const bool other_size = dtype.is_fixed_size_list() && dtype.list_size() != into.dtype.list_size();
  if (held.id() != more.field.data_type().id() || other_size) {
    not_compatible(more.site, dtype, into.dtype, more.first_file, merging);
  }
  Typed element{into.dtype.element_type(), held.element_field()};
  const std::string site = more.site + "[]";
  const DType more_element = dtype.element_type();
  merge_typed(element,
              MergeInput{site, merging.first_file(site, more.first_file), more_element,
                         more.field.data_type().element_field()},
              merging, one_type);
  DType merged = dtype.is_fixed_size_list()
                     ? DType::fixed_size_list(std::move(element.dtype), dtype.list_size(), into.dtype.nullability())
                     : DType::list(std::move(element.dtype), into.dtype.nullability());
  return Typed{std::move(merged), arrow::Field(into.field.name(), list_like(held, std::move(element.field)),
                                               into.field.nullable(), into.field.metadata())};
}

// `into` and one more file's type of it: alike but for their nulls, text
// and bytes (bytes hold both, as DuckDB unites VARCHAR and BLOB), or
// structs and lists whose members merge so. `one_type` is cleared where
// they differ beyond their nullability. Any other pair fails.
void merge_typed(Typed& into, const MergeInput& more, Merging& merging, bool& one_type) {
  const DType& dtype = more.dtype;
  const arrow::Field& field = more.field;
  if (into.dtype.as_nullable() != dtype.as_nullable() || into.field.data_type() != field.data_type()) {
    if (text_or_bytes(into.dtype) && text_or_bytes(dtype)) {
      if (dtype.is_binary() && !into.dtype.is_binary()) {
        into = Typed{dtype.with_nullability(into.dtype.nullability()),
                     arrow::Field(into.field.name(), field.data_type(), into.field.nullable(), into.field.metadata())};
      }
    } else if (into.dtype.is_struct() && dtype.is_struct() && into.field.data_type().id() == arrow::TypeId::Struct &&
               field.data_type().id() == arrow::TypeId::Struct) {
      into = merged_struct(into, more, merging, one_type);
    } else if (((into.dtype.is_list() && dtype.is_list()) ||
                (into.dtype.is_fixed_size_list() && dtype.is_fixed_size_list())) &&
               into.field.data_type().is_list_like() && field.data_type().is_list_like()) {
      into = merged_list(into, more, merging, one_type);
    } else {
      not_compatible(more.site, dtype, into.dtype, more.first_file, merging);
    }
    one_type = false;
  }
  arrow::Metadata metadata = into.field.metadata();
  merge_metadata(metadata, field.metadata(), more.site, more.first_file, merging);
  into.dtype = into.dtype.union_nullability(dtype.nullability());
  into.field = into.field.with_nullable(into.field.nullable() || field.nullable()).with_metadata(std::move(metadata));
}

struct MergedColumn {
  std::string name;
  Typed typed;
  std::string first_file;  // the path of the first that has it
  size_t files = 0;  // that have it
  bool one_type = true;  // the same type in every file that has it
};

}  // namespace

MergedColumns merge_file_columns(const std::vector<FileColumns>& files) {
  std::vector<MergedColumn> columns;
  std::vector<FieldName> names;  // of `columns`
  arrow::Metadata metadata;
  Merging merging;
  std::vector<bool> respelled(files.size(), false);
  for (size_t index = 0; index < files.size(); ++index) {
    const FileColumns& file = files[index];
    merging.file = file.path;
    merging.respelled = false;
    merge_metadata(metadata, file.schema.metadata(), "", file.path, merging);
    const StructFields& fields = file.dtype.as_struct_fields();
    const size_t count = std::min(fields.size(), file.schema.fields().size());
    const auto dtype_at = [&](size_t i) { return field_dtype(fields, i, "column", fields.names()[i].view(), file.path); };
    const auto merge_into = [&](MergedColumn& column, size_t i) {
      merge_typed(column.typed, MergeInput{column.name, column.first_file, dtype_at(i), file.schema.fields()[i]},
                  merging, column.one_type);
      ++column.files;
    };
    const std::vector<std::optional<size_t>> places =
        places_in(names, fields.names().span().first(count));
    std::vector<bool> placed(count, false);
    for (size_t column = 0; column < places.size(); ++column) {
      if (!places[column]) continue;
      placed[*places[column]] = true;
      if (!(names[column] == fields.names()[*places[column]])) merging.respelled = true;
      merge_into(columns[column], *places[column]);
    }
    for (size_t i = 0; i < count; ++i) {
      if (placed[i]) continue;
      columns.push_back(MergedColumn{fields.names()[i].str(), Typed{dtype_at(i), file.schema.fields()[i]}, file.path, 1});
      names.push_back(fields.names()[i]);
    }
    respelled[index] = merging.respelled;
  }

  MergedColumns merged;
  std::vector<std::pair<FieldName, DType>> pairs;
  std::vector<arrow::Field> arrow_fields;
  for (MergedColumn& column : columns) {
    const bool everywhere = column.files == files.size();
    merged.in_every_file.push_back(everywhere);
    merged.takes_filters.push_back(everywhere && column.one_type);
    pairs.emplace_back(FieldName(column.name), everywhere ? column.typed.dtype : column.typed.dtype.as_nullable());
    arrow_fields.push_back(everywhere ? column.typed.field : column.typed.field.with_nullable(true));
  }
  merged.dtype = DType::struct_(StructFields::from_pairs(std::move(pairs)), Nullability::NonNullable);
  merged.schema = arrow::Schema(std::move(arrow_fields), std::move(metadata));
  merged.respelled = std::move(respelled);
  return merged;
}

}  // namespace tarnel::sql::read_tarnel
