#include "persistent/footer_cache.hpp"

#include <duckdb/storage/object_cache.hpp>

#include <sys/stat.h>

#include <tarnel/file/open/open_options.hpp>
#include <tarnel/file/segments/recent_cache.hpp>
#include <tarnel/io/instrumented_read_at.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/std_file.hpp>
#include <tarnel/io/session.hpp>

#include "read_tarnel/duckdb_file_source.hpp"

namespace tarnel::sql {
namespace {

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
// ("tarnel.io.read.*", labelled with the path) in the session's metrics:
// `source`, or the local reader when there is none.
TarnelResult<TarnelFile> open_measured(TarnelOpenOptions options, const TarnelSession& session, const std::string& path,
                                       std::shared_ptr<const TarnelReadAt> source) {
  std::shared_ptr<const TarnelReadAt> file = std::move(source);
  if (!file) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<LocalFileReadAt> local, LocalFileReadAt::open(path, session));
    file = std::move(local);
  }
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
  std::optional<FileVersion> version = file_version(path);
  std::shared_ptr<const TarnelReadAt> source;  // none: the local reader
  if (!version) {
    // Not a local file: one DuckDB's file system serves, or a name the
    // local reader reports what is wrong with.
    TN_ASSIGN_OR_RETURN(std::optional<DuckDBFile> served, open_duckdb_file(context, session, path));
    if (served) {
      version = served->version;
      source = std::move(served->source);
    }
  }
  TarnelOpenOptions options = TarnelOpenOptions(session).with_initial_read_size(initial_read_size);
  if (!version) return open_measured(std::move(options), session, path, nullptr);  // reports why

  duckdb::ObjectCache& cache = duckdb::ObjectCache::GetObjectCache(context);
  const std::string key = "tarnel-footer:" + path;
  if (auto cached = cache.Get<CachedFooter>(key); cached && cached->version == *version) {
    return open_measured(std::move(options).with_footer(cached->footer).with_file_size(version->size), session, path,
                         std::move(source));
  }
  TN_ASSIGN_OR_RETURN(TarnelFile file,
                      open_measured(std::move(options).with_file_size(version->size), session, path, std::move(source)));
  cache.Delete(key);  // Put keeps an existing entry
  cache.Put(key, duckdb::make_shared_ptr<CachedFooter>(*version, file.footer()));
  return file;
}

}  // namespace tarnel::sql
