#include "tarnel/io/output_target.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "tarnel/io/file_inode.hpp"
#include "tarnel/io/regular_file.hpp"

namespace tarnel {
namespace {

// As many links as the system follows in one path.
constexpr int kMostLinks = 40;

// The name that `path`'s chain of links ends at: the first that is not a
// link, or that names nothing (a dangling link's file, to be made).
TarnelResult<std::string> end_of_links(const std::string& path) {
  std::filesystem::path at(path);
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
      if (errno == ENOENT) return at.string();
      return TarnelError::from_io(errno, path);
    }
    if (!S_ISLNK(info.st_mode)) return at.string();
    char text[PATH_MAX];
    const ssize_t length = ::readlink(at.c_str(), text, sizeof text);
    if (length < 0) return TarnelError::from_io(errno, path);
    if (static_cast<size_t>(length) == sizeof text) return TarnelError::from_io(ENAMETOOLONG, path);
    const std::filesystem::path next(std::string(text, static_cast<size_t>(length)));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return TarnelError::from_io(ELOOP, path);
}

}  // namespace

TarnelResult<OutputTarget> resolve_output_target(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Nothing there, or a link to a name not yet made: the file is made at
    // the end of the links.
    if (errno != ENOENT) return TarnelError::from_io(errno, path);
    TN_ASSIGN_OR_RETURN(std::string end, end_of_links(path));
    return OutputTarget{OutputTarget::Kind::File, std::move(end), 0};
  }
  if (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode)) return not_a_regular_file(path, info.st_mode);
  if (!S_ISREG(info.st_mode)) return OutputTarget{OutputTarget::Kind::InPlace, path, info.st_mode};
  TN_ASSIGN_OR_RETURN(std::string end, end_of_links(path));
  struct stat named {};
  if (::stat(end.c_str(), &named) == 0 && FileInode::of(named) == FileInode::of(info)) {
    return OutputTarget{OutputTarget::Kind::File, std::move(end), 0};
  }
  return OutputTarget{OutputTarget::Kind::InPlace, path, info.st_mode};
}

TarnelError about_target(const std::string& target, const TarnelError& error) {
  const ErrorSource* cause = error.source();
  return TarnelError::io_message(fmt::format("{}: {}", target, cause ? cause->display() : error.to_string()));
}

}  // namespace tarnel
