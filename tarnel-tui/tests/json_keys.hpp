#pragma once
// The keys of a JSON object in the order written, for tests of documents
// whose key order is part of the output.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnel::tui::testing {

inline std::vector<std::string> json_keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace tarnel::tui::testing
