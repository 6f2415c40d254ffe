#include "persistent/footer_cache.hpp"

#include <duckdb/storage/object_cache.hpp>

#include <sys/stat.h>

#include <tarnel/file/open/open_options.hpp>
#include <tarnel/file/segments/recent_cache.hpp>
#include <tarnel/io/instrumented_read_at.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/std_file.hpp>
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

// What the segments used last may hold: a chunk cut into two splits is
// then read once, the second split finding its segment here.
constexpr uint64_t kRecentSegmentBytes = uint64_t{64} << 20;

// Opens `path` through a byte source that records the file's reads
// ("tarnel.io.read.*", labelled with the path) in the session's metrics.
TarnelResult<TarnelFile> open_measured(TarnelOpenOptions options, const TarnelSession& session, const std::string& path) {
  TN_ASSIGN_OR_RETURN(std::shared_ptr<LocalFileReadAt> file, LocalFileReadAt::open(path, session));
  std::shared_ptr<MetricsRegistry> registry = metrics_registry(session);
  auto metrics = ReadMetrics::registered(*registry, {Tag{MetricText::static_text("file_path"), MetricText(path)},
                                                     Tag{MetricText::static_text("partition"), MetricText::static_text("0")}});
  auto measured = std::make_shared<InstrumentedReadAt>(std::move(file), std::move(metrics));
  return block_on(runtime_handle(session), std::move(options)
                                               .with_metrics(std::move(registry))
                                               .with_segment_cache(std::make_shared<RecentSegmentCache>(kRecentSegmentBytes))
                                               .open(std::move(measured)));
}

}  // namespace

TarnelResult<TarnelFile> open_with_cached_footer(duckdb::ClientContext& context, const TarnelSession& session,
                                                 const std::string& path, uint64_t initial_read_size) {
  const std::optional<FileVersion> version = file_version(path);
  if (!version) {
    return open_measured(TarnelOpenOptions(session).with_initial_read_size(initial_read_size), session,
                         path);  // reports why
  }

  duckdb::ObjectCache& cache = duckdb::ObjectCache::GetObjectCache(context);
  const std::string key = "tarnel-footer:" + path;
  if (auto cached = cache.Get<CachedFooter>(key); cached && cached->version == *version) {
    return open_measured(TarnelOpenOptions(session).with_footer(cached->footer).with_file_size(version->size), session,
                         path);
  }
  TN_ASSIGN_OR_RETURN(TarnelFile file,
                      open_measured(TarnelOpenOptions(session).with_file_size(version->size).with_initial_read_size(
                                        initial_read_size),
                                    session, path));
  cache.Delete(key);  // Put keeps an existing entry
  cache.Put(key, duckdb::make_shared_ptr<CachedFooter>(*version, file.footer()));
  return file;
}

}  // namespace tarnel::sql
