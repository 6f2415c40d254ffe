#include "read_tarnel/column_names.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>

namespace tarnel::sql::read_tarnel {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

DType member_or_null(const StructFields& fields, size_t index) {
  return fields.field_by_index(index).value_or(DType::null());
}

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
    if (table_member && file_member && table_member->is_struct() && file_member->is_struct()) {
      add_renamed(table_member->as_struct_fields(), file_member->as_struct_fields(), get_item(own, file_parent),
                  fields, nullptr);
    }
  }
}

}  // namespace

bool same_column_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool spelled_alike(std::span<const FieldName> table, std::span<const FieldName> file) {
  return std::equal(table.begin(), table.end(), file.begin(), file.end());
}

std::vector<std::optional<size_t>> places_in(std::span<const FieldName> table, std::span<const FieldName> file) {
  std::vector<std::optional<size_t>> places(table.size());
  if (spelled_alike(table, file)) {
    for (size_t i = 0; i < places.size(); ++i) places[i] = i;
    return places;
  }
  std::unordered_map<std::string_view, size_t> spelled;  // the first place of each of the file's names
  for (size_t j = 0; j < file.size(); ++j) spelled.try_emplace(file[j].view(), j);
  std::unordered_set<std::string_view> table_names;
  std::vector<bool> taken(file.size(), false);
  bool all_placed = true;
  for (size_t i = 0; i < table.size(); ++i) {
    table_names.insert(table[i].view());
    const auto found = spelled.find(table[i].view());
    if (found != spelled.end() && !taken[found->second]) {
      places[i] = found->second;
      taken[found->second] = true;
    } else {
      all_placed = false;
    }
  }
  if (all_placed) return places;
  // By their folded names, in order, the file's names that no name of the
  // table spells alike.
  std::unordered_map<std::string, std::deque<size_t>> otherwise;
  for (size_t j = 0; j < file.size(); ++j) {
    if (!taken[j] && !table_names.contains(file[j].view())) otherwise[folded(file[j].view())].push_back(j);
  }
  if (otherwise.empty()) return places;
  for (size_t i = 0; i < table.size(); ++i) {
    if (places[i]) continue;
    const auto found = otherwise.find(folded(table[i].view()));
    if (found == otherwise.end() || found->second.empty()) continue;
    places[i] = found->second.front();
    found->second.pop_front();
  }
  return places;
}

DType named_as(const DType& dtype, const DType& table) {
  if (dtype.is_struct() && table.is_struct()) {
    const StructFields& own = dtype.as_struct_fields();
    const StructFields& like = table.as_struct_fields();
    const std::vector<std::optional<size_t>> places = places_in(like.names().span(), own.names().span());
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
  if (dtype.is_list() && table.is_list()) {
    return DType::list(named_as(dtype.element_type(), table.element_type()), dtype.nullability());
  }
  if (dtype.is_fixed_size_list() && table.is_fixed_size_list()) {
    return DType::fixed_size_list(named_as(dtype.element_type(), table.element_type()), dtype.list_size(),
                                  dtype.nullability());
  }
  return dtype;
}

FileSpelling FileSpelling::of(const DType& table, const DType& file) {
  FileSpelling spelling;
  if (!table.is_struct() || !file.is_struct() || table.as_struct_fields().shares_with(file.as_struct_fields())) {
    return spelling;
  }
  add_renamed(table.as_struct_fields(), file.as_struct_fields(), root(), spelling.fields_, &spelling.columns_);
  return spelling;
}

const FieldName& FileSpelling::column(const FieldName& name) const {
  for (const auto& [table_name, file_name] : columns_) {
    if (table_name == name) return file_name;
  }
  return name;
}

Expression FileSpelling::in_file(const Expression& expr) const {
  if (fields_.empty()) return expr;
  Expression renamed = expr;
  for (const auto& [table_field, file_field] : fields_) renamed = renamed.replace(table_field, file_field);
  return renamed;
}

}  // namespace tarnel::sql::read_tarnel
