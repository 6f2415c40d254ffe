// tn query FILE -s SQL: the result as one JSON document.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include <nlohmann/json.hpp>

#include <duckdb.hpp>

#include "query/query_output.hpp"
#include "query_engine/execute_query.hpp"
#include "tarnel/tui/commands.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel::tui {

CommandResult exec_query(const TarnelSession& session, const QueryArgs& args) {
  if (validate_utf8(args.file).has_value()) return ErrorReport(TarnelError::other("Path is not valid UTF-8"));
  auto outcome = execute_query(session, args.file, args.sql);
  if (auto* message = std::get_if<std::string>(&outcome)) return ErrorReport(TarnelError::other(*message));
  QueryResult& result = std::get<QueryResult>(outcome);
  const auto& fields = result.schema.fields();

  // Row members in ascending byte order of the names; with two columns of
  // one name, the later column's value stands.
  std::vector<size_t> member_order(fields.size());
  std::iota(member_order.begin(), member_order.end(), size_t{0});
  std::stable_sort(member_order.begin(), member_order.end(),
                   [&](size_t a, size_t b) { return fields[a].name() < fields[b].name(); });

  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // Each of DuckDB's chunks is one batch of the result; the fields are those
  // of the first batch, so a result without batches lists none.
  bool any_batch = false;
  while (auto chunk = result.rows->Fetch()) {
    if (chunk->size() == 0) break;
    any_batch = true;
    for (duckdb::idx_t r = 0; r < chunk->size(); ++r) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (size_t c : member_order) {
        row[fields[c].name()] = value_to_json(chunk->GetValue(c, r), fields[c].data_type());
      }
      rows.push_back(std::move(row));
    }
  }
  nlohmann::ordered_json schema_fields = nlohmann::ordered_json::array();
  for (size_t i = 0; any_batch && i < fields.size(); ++i) {
    nlohmann::ordered_json entry;
    entry["name"] = fields[i].name();
    entry["dtype"] = query_type_text(fields[i].data_type());
    entry["nullable"] = fields[i].nullable();
    schema_fields.push_back(std::move(entry));
  }
  nlohmann::ordered_json document;
  document["schema"]["fields"] = std::move(schema_fields);
  document["total_rows"] = rows.size();
  document["rows"] = std::move(rows);
  std::string text;
  try {
    text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const std::exception& e) {
    return ErrorReport(TarnelError::other(std::string("Failed to serialize JSON: ") + e.what()));
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::monostate{};
}

}  // namespace tarnel::tui
