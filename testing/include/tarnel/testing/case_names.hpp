#pragma once
// A case's name as GoogleTest names a parameterized test by it: letters,
// digits and underscores, each other character an underscore.

#include <cctype>
#include <string>
#include <string_view>

namespace tarnel::test {

inline std::string test_name_of(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return out;
}

}  // namespace tarnel::test
