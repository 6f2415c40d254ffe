#include "persistent/footer_cache.hpp"

#include <duckdb/storage/object_cache.hpp>

#include <sys/stat.h>

#include <tarnel/file/open/open_options.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

namespace tarnel::sql {
namespace {

struct FileVersion {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

std::optional<FileVersion> file_version(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileVersion{static_cast<uint64_t>(info.st_size),
                     static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

class CachedFooter final : public duckdb::ObjectCacheEntry {
 public:
  CachedFooter(FileVersion version, FileLayout footer) : version(version), footer(std::move(footer)) {}
  static std::string ObjectType() { return "tarnel_footer"; }
  std::string GetObjectType() override { return ObjectType(); }

  FileVersion version;
  FileLayout footer;
};

}  // namespace

TarnelResult<TarnelFile> open_with_cached_footer(duckdb::ClientContext& context, const TarnelSession& session,
                                                 const std::string& path) {
  RuntimeHandle runtime = runtime_handle(session);
  const std::optional<FileVersion> version = file_version(path);
  if (!version) return block_on(runtime, TarnelOpenOptions(session).open_path(path));  // reports why

  duckdb::ObjectCache& cache = duckdb::ObjectCache::GetObjectCache(context);
  const std::string key = "tarnel-footer:" + path;
  if (auto cached = cache.Get<CachedFooter>(key); cached && cached->version == *version) {
    return block_on(runtime,
                    TarnelOpenOptions(session).with_footer(cached->footer).with_file_size(version->size).open_path(path));
  }
  TN_ASSIGN_OR_RETURN(TarnelFile file,
                      block_on(runtime, TarnelOpenOptions(session).with_file_size(version->size).open_path(path)));
  cache.Delete(key);  // Put keeps an existing entry
  cache.Put(key, duckdb::make_shared_ptr<CachedFooter>(*version, file.footer()));
  return file;
}

}  // namespace tarnel::sql
