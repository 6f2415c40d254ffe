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

}  // namespace tarnel
