/*
 * Matches the fields of a table's struct type to those of a file's regardless of case, and carries
 * names across in types and expressions. The matching rests on places_in, which first makes each
 * side's names distinct through duckdb_names and then looks them up without case. named_as applies
 * the result to a type, while FileSpelling::of walks both types once and keeps the pairs that
 * differ. After that, column and in_file just read those pairs.
 */
#include "read_tarnel/column_names.hpp"

#include <duckdb.hpp>
#include <duckdb/common/case_insensitive_map.hpp>

#include <algorithm>
#include <string>

#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>

namespace tarnel::sql::read_tarnel {
namespace {

// A field without a readable type becomes the null type, which is neither struct nor list, so
// named_as hands it back unchanged.
DType member_or_null(const StructFields& fields, size_t index) {
  return fields.field_by_index(index).value_or(DType::null());
}

// `file_parent` is already in the file's spelling, so a pair for a member differs in its last name
// alone. `columns` is null below the top level, which keeps struct members out of the column list.
void add_renamed(const StructFields& table, const StructFields& file, const Expression& file_parent,
                 std::vector<std::pair<Expression, Expression>>& fields,
                 std::vector<std::pair<FieldName, FieldName>>* columns) {
  const std::vector<std::optional<size_t>> places = places_in(table.names().span(), file.names().span());
  for (size_t i = 0; i < places.size(); ++i) {
    if (!places[i]) continue;
    const FieldName& own = file.names()[*places[i]];
    if (!(table.names()[i] == own)) {
      fields.emplace_back(get_item(table.names()[i], file_parent), get_item(own, file_parent));
      if (columns != nullptr) columns->emplace_back(table.names()[i], own);
    }
    const std::optional<DType> table_member = table.field_by_index(i);
    const std::optional<DType> file_member = file.field_by_index(*places[i]);
    // Descends even when the struct's own name matches, since its members may still be spelled
    // differently.
    if (table_member && file_member && table_member->is_struct() && file_member->is_struct()) {
      add_renamed(table_member->as_struct_fields(), file_member->as_struct_fields(), get_item(own, file_parent),
                  fields, nullptr);
    }
  }
}

// `dtype` with its structs' members named as DuckDB names them; none where
// no name changes.
std::optional<DType> renamed_by_duckdb(const DType& dtype) {
  // A list counts as renamed only if something inside its element is; the empty result spares
  // callers a rebuild.
  if (dtype.is_list() || dtype.is_fixed_size_list()) {
    std::optional<DType> element = renamed_by_duckdb(dtype.element_type());
    if (!element) return std::nullopt;
    return list_like(dtype, std::move(*element));
  }
  if (!dtype.is_struct()) return std::nullopt;
  const StructFields& fields = dtype.as_struct_fields();
  std::vector<FieldName> names = duckdb_names(fields.names().span());
  bool renamed = !spelled_alike(names, fields.names().span());
  // Starts from the original members, so one that is unreadable or needs no renaming keeps its
  // entry as it was.
  std::vector<FieldDType> members(fields.dtypes().begin(), fields.dtypes().end());
  for (size_t i = 0; i < members.size(); ++i) {
    const std::optional<DType> member = fields.field_by_index(i);
    if (!member) continue;  // read as the scan reads it, which reports it
    if (std::optional<DType> named = renamed_by_duckdb(*member)) {
      members[i] = FieldDType(std::move(*named));
      renamed = true;
    }
  }
  if (!renamed) return std::nullopt;
  return DType::struct_(StructFields(FieldNames(std::move(names)), std::move(members)), dtype.nullability());
}

}  // namespace

bool same_list_kind(const DType& a, const DType& b) {
  return (a.is_list() && b.is_list()) || (a.is_fixed_size_list() && b.is_fixed_size_list());
}

// `like` must be one of the two list kinds: whatever is not a plain list is asked for its fixed
// size.
DType list_like(const DType& like, DType element) {
  return like.is_list() ? DType::list(std::move(element), like.nullability())
                        : DType::fixed_size_list(std::move(element), like.list_size(), like.nullability());
}

bool spelled_alike(std::span<const FieldName> table, std::span<const FieldName> file) {
  // The comparison is exact, case included, and lists of different lengths are unequal.
  return std::equal(table.begin(), table.end(), file.begin(), file.end());
}

std::vector<FieldName> duckdb_names(std::span<const FieldName> names) {
  std::vector<FieldName> named(names.begin(), names.end());
  duckdb::case_insensitive_set_t seen;
  bool apart = true;
  // Stops at the first name that repeats but for case; without one, the names are returned as they
  // came.
  for (size_t i = 0; apart && i < names.size(); ++i) apart = seen.insert(names[i].str()).second;
  if (apart) return named;
  duckdb::vector<std::string> texts;
  texts.reserve(names.size());
  for (const FieldName& name : names) texts.push_back(name.str());
  duckdb::QueryResult::DeduplicateColumns(texts);
  // Texts and names correspond by position, so a name that was not altered keeps its FieldName.
  for (size_t i = 0; i < named.size() && i < texts.size(); ++i) {
    if (texts[i] != named[i].view()) named[i] = FieldName(texts[i]);
  }
  return named;
}

DType duckdb_named(const DType& dtype) { return renamed_by_duckdb(dtype).value_or(dtype); }

std::vector<std::optional<size_t>> places_in(std::span<const FieldName> table, std::span<const FieldName> file) {
  std::vector<std::optional<size_t>> places(table.size());
  // Identical lists pair up by position, which skips the renaming and the map. Otherwise a table
  // {A, B} and a file {b, c} give {none, 0}.
  if (spelled_alike(table, file)) {
    for (size_t i = 0; i < places.size(); ++i) places[i] = i;
    return places;
  }
  // As DuckDB binds a file's fields to a table's: each side's names as it
  // names them, which differ in more than case within a side.
  const std::vector<FieldName> table_names = duckdb_names(table);
  const std::vector<FieldName> file_names = duckdb_names(file);
  duckdb::case_insensitive_map_t<size_t> by_name;
  for (size_t j = 0; j < file_names.size(); ++j) by_name.try_emplace(file_names[j].str(), j);
  for (size_t i = 0; i < table_names.size(); ++i) {
    const auto found = by_name.find(table_names[i].str());
    if (found != by_name.end()) places[i] = found->second;
  }
  return places;
}

DType named_as(const DType& dtype, const DType& table) {
  if (dtype.is_struct() && table.is_struct()) {
    const StructFields& own = dtype.as_struct_fields();
    const StructFields& like = table.as_struct_fields();
    const std::vector<std::optional<size_t>> places = places_in(like.names().span(), own.names().span());
    // Turns the table-to-file places round, to go through the file's members in their own order.
    // With table {A, B} and file {b, c}, places is {none, 0} and table_place is {1, none}, so the
    // result is named {B, c}: a member the table lacks keeps its name.
    std::vector<std::optional<size_t>> table_place(own.size());
    for (size_t i = 0; i < places.size(); ++i) {
      if (places[i]) table_place[*places[i]] = i;
    }
    std::vector<std::pair<FieldName, DType>> members;
    for (size_t j = 0; j < own.size(); ++j) {
      const DType member = member_or_null(own, j);
      if (table_place[j]) {
        members.emplace_back(like.names()[*table_place[j]], named_as(member, member_or_null(like, *table_place[j])));
      } else {
        members.emplace_back(own.names()[j], member);
      }
    }
    return DType::struct_(StructFields::from_pairs(std::move(members)), dtype.nullability());
  }
  // Size and nullability stay those of `dtype`; where the two types differ in kind, `dtype` is
  // returned as is.
  if (same_list_kind(dtype, table)) return list_like(dtype, named_as(dtype.element_type(), table.element_type()));
  return dtype;
}

FileSpelling FileSpelling::of(const DType& shown, const DType& file) {
  FileSpelling spelling;
  // An empty spelling makes column and in_file return what they are given.
  if (!shown.is_struct() || !file.is_struct()) return spelling;
  if (shown.as_struct_fields().shares_with(file.as_struct_fields())) return spelling;
  add_renamed(shown.as_struct_fields(), file.as_struct_fields(), root(), spelling.fields_, &spelling.columns_);
  return spelling;
}

// The reference points into this object or is `name` itself, so the caller must keep both alive
// while using it.
const FieldName& FileSpelling::column(const FieldName& name) const {
  for (const auto& [table_name, file_name] : columns_) {
    if (table_name == name) return file_name;
  }
  return name;
}

Expression FileSpelling::in_file(const Expression& expr) const {
  if (fields_.empty()) return expr;
  Expression renamed = expr;
  // The order matters, as each pair expects its parent to be renamed already. For a table's S.X
  // that the file calls s.x, the first pair turns S.X into s.X, and the second, s.X to s.x,
  // matches only then.
  for (const auto& [table_field, file_field] : fields_) renamed = renamed.replace(table_field, file_field);
  return renamed;
}

}  // namespace tarnel::sql::read_tarnel
