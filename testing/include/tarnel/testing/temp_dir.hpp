/*
 * Makes a uniquely named directory when a TempDir is constructed and deletes it, contents
 * included, when that object dies, so paths handed out by it stop being valid then. read_all loads
 * a file back as raw bytes.
 */
#pragma once
// A fresh directory for one test, removed afterwards.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnel::test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TARNEL_TEST_TMPDIR");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string.
    std::string pattern = (root / "io-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

  // Writes bytes 0, 1, 2, ... (mod 251) of the given length.
  std::string write_pattern(const std::string& name, uint64_t length) const {
    std::ofstream out(file(name), std::ios::binary);
    // Byte 256 holds 5, not 0, so data read from a wrong 256-byte block differs.
    for (uint64_t i = 0; i < length; ++i) out.put(static_cast<char>(i % 251));
    return file(name);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename().string());
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarnel::test
