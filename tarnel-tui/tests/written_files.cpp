/*
 * Reads back, plants and lists files on disk for tests, keeping no state between calls.
 */
#include "written_files.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnel::tui::testing {

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy below also takes the terminating null: a 108-byte sun_path
  // holds at most 107 characters.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the filesystem entry, which outlives the close below, so the target remains a
  // socket that nobody listens on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

std::vector<std::string> leftovers_below(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("tmp_") || name.find(".tmp-") != std::string::npos) {
      // Keeps the subfolder: with dir "/t", "/t/sub/tmp_a" is reported as "sub/tmp_a".
      found.push_back(entry.path().lexically_relative(dir).string());
    }
  }
  // Directory iteration order is unspecified; sorting makes the result comparable with a fixed
  // list.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tarnel::tui::testing
