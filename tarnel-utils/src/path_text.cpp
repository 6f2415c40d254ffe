/*
 * Turns file paths into UTF-8 text, either failing on bytes that are not UTF-8 or putting
 * replacement text in their place.
 */
#include "tarnel/utils/path_text.hpp"

#include "tarnel/utils/escape.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel {

TarnelResult<std::string> path_to_utf8(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (validate_utf8(bytes).has_value()) {
    return TarnelError::invalid_argument(
        fmt::format("file path is not valid UTF-8: \"{}\"", DisplayEscaped{bytes}));
  }
  return bytes;
}

std::string path_to_utf8_lossy(std::string_view path) {
  if (!validate_utf8(path)) return std::string(path);
  std::string text;
  text.reserve(path.size() + 8);
  // The loop has no step of its own: it ends because next_code_point moves pos forward.
  for (size_t pos = 0; pos < path.size();) append_utf8(text, next_code_point(path, pos));
  return text;
}

}  // namespace tarnel
