#include "persistent/footer_cache.hpp"

#include <duckdb/storage/object_cache.hpp>

#include <sys/stat.h>

#include <utility>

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
asio::awaitable<TarnelResult<TarnelFile>> open_measured(TarnelOpenOptions options, const TarnelSession& session,
                                                        const std::string& path,
                                                        std::shared_ptr<const TarnelReadAt> source) {
  std::shared_ptr<const TarnelReadAt> file = std::move(source);
  if (!file) {
    TN_CO_ASSIGN_OR_RETURN(std::shared_ptr<LocalFileReadAt> local, LocalFileReadAt::open(path, session));
    file = std::move(local);
  }
  std::shared_ptr<MetricsRegistry> registry = metrics_registry(session);
  auto metrics = ReadMetrics::registered(*registry, {Tag{MetricText::static_text("file_path"), MetricText(path)},
                                                     Tag{MetricText::static_text("partition"), MetricText::static_text("0")}});
  auto measured = std::make_shared<InstrumentedReadAt>(std::move(file), std::move(metrics));
  auto opened = co_await std::move(options)
                    .with_metrics(std::move(registry))
                    .with_segment_cache(std::make_shared<RecentSegmentCache>(kRecentSegmentBytes))
                    .open(std::move(measured));
  co_return opened;
}

asio::awaitable<TarnelResult<TarnelFile>> open_one(const TarnelSession& session, PreparedOpen open) {
  TarnelOpenOptions options = TarnelOpenOptions(session).with_initial_read_size(open.initial_read_size);
  if (open.version) options = std::move(options).with_file_size(open.version->size);
  if (open.cached_footer) options = std::move(options).with_footer(std::move(*open.cached_footer));
  auto awaited = co_await open_measured(std::move(options), session, open.path, std::move(open.source));
  co_return awaited;
}

// Those with a cached footer open one after another, without a read or a
// wait; those without read theirs together.
asio::awaitable<std::vector<TarnelResult<TarnelFile>>> open_all(const TarnelSession& session,
                                                               std::vector<PreparedOpen> opens) {
  const RuntimeHandle runtime = runtime_handle(session);
  std::vector<std::optional<Task<TarnelResult<TarnelFile>>>> reading(opens.size());
  for (size_t i = 0; i < opens.size(); ++i) {
    if (!opens[i].cached_footer) reading[i].emplace(runtime.spawn(open_one(session, std::move(opens[i]))));
  }
  std::vector<TarnelResult<TarnelFile>> files;
  files.reserve(opens.size());
  for (size_t i = 0; i < opens.size(); ++i) {
    if (reading[i]) {
      files.push_back(co_await reading[i]->join());
    } else {
      files.push_back(co_await open_one(session, std::move(opens[i])));
    }
  }
  co_return files;
}

std::string cache_key(const std::string& path) { return "tarnel-footer:" + path; }

}  // namespace

TarnelResult<PreparedOpen> prepare_open(duckdb::ClientContext& context, const TarnelSession& session,
                                        const std::string& path, uint64_t initial_read_size) {
  PreparedOpen open{path, nullptr, file_version(path), std::nullopt, initial_read_size};
  if (!open.version) {
    // Not a local file: one DuckDB's file system serves, or a name the
    // local reader reports what is wrong with.
    TN_ASSIGN_OR_RETURN(std::optional<DuckDBFile> served, open_duckdb_file(context, session, path));
    if (served) {
      open.version = served->version;
      open.source = std::move(served->source);
    }
  }
  if (!open.version) return open;
  duckdb::ObjectCache& cache = duckdb::ObjectCache::GetObjectCache(context);
  if (auto cached = cache.Get<CachedFooter>(cache_key(path)); cached && cached->version == *open.version) {
    open.cached_footer = cached->footer;
  }
  return open;
}

std::vector<TarnelResult<TarnelFile>> open_prepared(duckdb::ClientContext& context, const TarnelSession& session,
                                                    std::vector<PreparedOpen> opens) {
  // By file: the version its fresh footer is cached under, and the key.
  std::vector<std::pair<std::optional<FileVersion>, std::string>> to_cache;
  to_cache.reserve(opens.size());
  for (const PreparedOpen& open : opens) {
    to_cache.emplace_back(open.cached_footer ? std::nullopt : open.version, cache_key(open.path));
  }
  std::vector<TarnelResult<TarnelFile>> files = block_on(runtime_handle(session), open_all(session, std::move(opens)));
  duckdb::ObjectCache& cache = duckdb::ObjectCache::GetObjectCache(context);
  for (size_t i = 0; i < files.size() && i < to_cache.size(); ++i) {
    const auto& [version, key] = to_cache[i];
    if (!version || !files[i].ok()) continue;
    cache.Delete(key);  // Put keeps an existing entry
    cache.Put(key, duckdb::make_shared_ptr<CachedFooter>(*version, files[i]->footer()));
  }
  return files;
}

TarnelResult<TarnelFile> open_with_cached_footer(duckdb::ClientContext& context, const TarnelSession& session,
                                                 const std::string& path, uint64_t initial_read_size) {
  TN_ASSIGN_OR_RETURN(PreparedOpen open, prepare_open(context, session, path, initial_read_size));
  std::vector<PreparedOpen> opens;
  opens.push_back(std::move(open));
  return std::move(open_prepared(context, session, std::move(opens)).front());
}

}  // namespace tarnel::sql
