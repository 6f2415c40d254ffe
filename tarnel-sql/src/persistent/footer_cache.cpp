#include "persistent/footer_cache.hpp"

#include <duckdb/storage/object_cache.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <tarnel/file/open/open_options.hpp>
#include <tarnel/file/segments/recent_cache.hpp>
#include <tarnel/io/file_pool.hpp>
#include <tarnel/io/instrumented_read_at.hpp>
#include <tarnel/io/object_store_io.hpp>
#include <tarnel/io/ordered_tasks.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/std_file.hpp>
#include <tarnel/io/session.hpp>

#include "persistent/layout_readers.hpp"
#include "persistent/segments_in_memory.hpp"
#include "read_tarnel/duckdb_file_source.hpp"

namespace tarnel::sql {
namespace {

std::optional<FileVersion> file_version(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileVersion::of(FileIdentity::of(info));
}

// The segments a kept-open file's scans used last, let go once no bind
// holds the file.
struct InUse {
  std::shared_ptr<const RecentSegmentCache> segments;
  ~InUse() { segments->clear(); }
};

// A footer with the file's version, and the file itself while it is kept
// open.
struct CachedEntry {
  FileVersion version;
  FileLayout footer;
  std::list<std::string>::iterator order;
  std::optional<TarnelFile> file;
  PooledFileRef local_file;  // `file`'s descriptor
  std::list<std::string>::iterator open_order;  // in `open_order_` while `file` is set
  std::shared_ptr<const RecentSegmentCache> segments;
  RuntimeHandle runtime;  // the file's reads run there
  std::weak_ptr<const InUse> in_use;
  std::shared_ptr<const SharedLayoutReader> reader;  // of the file kept open, once a bind built it
};

// What one database has cached, the least recently used first to go.
class FooterCache final : public duckdb::ObjectCacheEntry {
 public:
  static std::string ObjectType() { return "tarnel_footers"; }
  std::string GetObjectType() override { return ObjectType(); }

  // The footer of `path` at `version`, and the file when it is kept open
  // and its runtime still runs; an entry of another version is dropped.
  void find(const std::string& path, const FileVersion& version, PreparedOpen& open) {
    const std::lock_guard lock(mutex_);
    auto found = entries_.find(path);
    if (found == entries_.end()) return;
    CachedEntry& entry = found->second;
    if (entry.version != version) {
      erase(found);
      return;
    }
    order_.splice(order_.begin(), order_, entry.order);
    open.cached_footer = entry.footer;
    if (!entry.file || !entry.runtime.is_alive()) return;
    open_order_.splice(open_order_.begin(), open_order_, entry.open_order);
    std::shared_ptr<const InUse> in_use = entry.in_use.lock();
    if (!in_use) {
      in_use = std::make_shared<const InUse>(InUse{entry.segments});
      entry.in_use = in_use;
    }
    open.cached_file = OpenedTarnelFile{*entry.file, std::move(in_use), version, entry.local_file};
  }

  // While `path` at `version` is kept open, it keeps `reader` alive too.
  void keep_reader(const std::string& path, const FileVersion& version,
                   const std::shared_ptr<const SharedLayoutReader>& reader) {
    const std::lock_guard lock(mutex_);
    auto found = entries_.find(path);
    if (found != entries_.end() && found->second.version == version && found->second.file) {
      found->second.reader = reader;
    }
  }

  // Caches the footer of `path` at `version`, and keeps `file` open when
  // there is one (its scans' recent segments in `segments`): what keeps it
  // in use is returned.
  std::shared_ptr<const void> remember(const std::string& path, const FileVersion& version, const FileLayout& footer,
                                       std::optional<TarnelFile> file, PooledFileRef local_file,
                                       std::shared_ptr<const RecentSegmentCache> segments, RuntimeHandle runtime) {
    const std::lock_guard lock(mutex_);
    if (auto found = entries_.find(path); found != entries_.end()) erase(found);
    order_.push_front(path);
    CachedEntry& entry = entries_
                             .emplace(path, CachedEntry{version, footer, order_.begin(), std::nullopt, nullptr, {},
                                                        nullptr, std::move(runtime), {}, {}})
                             .first->second;
    std::shared_ptr<const InUse> in_use;
    if (file && segments) {
      entry.file = std::move(file);
      entry.local_file = std::move(local_file);
      entry.segments = segments;
      in_use = std::make_shared<const InUse>(InUse{std::move(segments)});
      entry.in_use = in_use;
      open_order_.push_front(path);
      entry.open_order = open_order_.begin();
    }
    while (entries_.size() > kCachedFooters) erase(entries_.find(order_.back()));
    // The open files have a list of their own: walking every footer to find
    // the oldest open one made a query over thousands of files quadratic.
    while (open_order_.size() > kFilesKeptOpen) {
      CachedEntry& old = entries_.find(open_order_.back())->second;
      // Binds that hold it keep it, its segments and its reader, till they end.
      close(old);
    }
    return in_use;
  }

 private:
  void close(CachedEntry& entry) {
    entry.file.reset();
    entry.local_file.reset();
    entry.segments.reset();
    entry.reader.reset();
    open_order_.erase(entry.open_order);
  }

  void erase(std::unordered_map<std::string, CachedEntry>::iterator entry) {
    if (entry->second.file) close(entry->second);
    order_.erase(entry->second.order);
    entries_.erase(entry);
  }

  std::mutex mutex_;  // guards what follows
  std::list<std::string> order_;  // paths, the most recently used first
  std::list<std::string> open_order_;  // paths of the files kept open, the most recently used first
  std::unordered_map<std::string, CachedEntry> entries_;
};

FooterCache& footer_cache(duckdb::ClientContext& context) {
  // Never another type under this key: the key is ours.
  return *duckdb::ObjectCache::GetObjectCache(context).GetOrCreate<FooterCache>("tarnel-footers");
}

// What the segments used last may hold: a chunk cut into two splits is
// then read once, the second split finding its segment here. The splits of
// one chunk are in flight together, so a few chunks of every column read
// suffice; more only keeps a whole column's reads alive to the end of the
// scan, each in fresh memory (at 64 MiB a 30M-row single-column sum faulted
// in twice the pages and read no byte less than at 8).
constexpr uint64_t kRecentSegmentBytes = uint64_t{8} << 20;

// Footers read at once: enough for the reads of many files to overlap, few
// enough that a list of thousands holds a few first reads' buffers at once.
constexpr size_t kFootersReadAtOnce = 32;

// A file opened here, with the segments its scans used last.
struct Opened {
  TarnelFile file;
  std::shared_ptr<const RecentSegmentCache> segments;
};

// Opens `path` through a byte source that records the file's reads
// ("tarnel.io.read.*", labelled with the path) in the session's metrics:
// the object of `store` (a local file opened, or a file of another of
// DuckDB's file systems), or the local reader when there is none (it then
// reports why the file cannot be opened).
asio::awaitable<TarnelResult<Opened>> open_measured(TarnelOpenOptions options, const TarnelSession& session,
                                                    const std::string& path, ObjectStoreRef store) {
  std::shared_ptr<const TarnelReadAt> file;
  if (store) {
    file = std::make_shared<const ObjectStoreReadAt>(std::move(store), path, runtime_handle(session),
                                                     session_allocator(session));
  } else {
    TN_CO_ASSIGN_OR_RETURN(std::shared_ptr<LocalFileReadAt> local, LocalFileReadAt::open(path, session));
    file = std::move(local);
  }
  std::shared_ptr<MetricsRegistry> registry = metrics_registry(session);
  // The file's reads and its segment cache are measured under the same labels.
  std::vector<MetricLabel> labels = {Tag{MetricText::static_text("file_path"), MetricText(path)},
                                     Tag{MetricText::static_text("partition"), MetricText::static_text("0")}};
  auto metrics = ReadMetrics::registered(*registry, labels);
  auto measured = std::make_shared<InstrumentedReadAt>(std::move(file), std::move(metrics));
  auto segments = std::make_shared<RecentSegmentCache>(kRecentSegmentBytes);
  TN_CO_ASSIGN_OR_RETURN(TarnelFile opened, co_await std::move(options)
                                                .with_metrics(std::move(registry))
                                                .with_labels(std::move(labels))
                                                .with_segment_cache(segments)
                                                .open(std::move(measured)));
  co_return Opened{with_parts_from_memory(std::move(opened)), std::move(segments)};
}

asio::awaitable<TarnelResult<Opened>> open_one(const TarnelSession& session, PreparedOpen open) {
  TarnelOpenOptions options = TarnelOpenOptions(session).with_initial_read_size(open.initial_read_size);
  if (open.version) options = std::move(options).with_file_size(open.version->size);
  if (open.cached_footer) options = std::move(options).with_footer(std::move(*open.cached_footer));
  auto awaited = co_await open_measured(std::move(options), session, open.path, std::move(open.store));
  co_return awaited;
}

// Opened files, each its own result; the whole an error when the work
// failed outside any one file's open (out of memory, say).
using OpenedFiles = TarnelResult<std::vector<TarnelResult<Opened>>>;

// Opens `opens` one after another.
asio::awaitable<OpenedFiles> open_in_turn(const TarnelSession& session, std::vector<PreparedOpen> opens) {
  std::vector<TarnelResult<Opened>> files;
  files.reserve(opens.size());
  for (PreparedOpen& open : opens) files.push_back(co_await open_one(session, std::move(open)));
  co_return std::move(files);
}

// Those with a cached footer open one after another, without a read or a
// wait; those without read theirs together, at most `kFootersReadAtOnce` at
// a time (each holds its first read's buffer). A local file's read runs on
// the thread that awaits it, and decoding the footer is most of an open: the
// files go in runs, each run started on whichever worker is free, so that
// thousands of files are not all opened on this coroutine's worker, nor
// each costs a hand-off back to it.
asio::awaitable<OpenedFiles> open_all(const TarnelSession& session, std::vector<PreparedOpen> opens) {
  std::vector<size_t> reading;
  for (size_t i = 0; i < opens.size(); ++i) {
    if (!opens[i].cached_footer) reading.push_back(i);
  }
  // Runs enough for a slow worker's to be a small part of the whole.
  const size_t run = std::max<size_t>(1, (reading.size() + kFootersReadAtOnce * 4 - 1) / (kFootersReadAtOnce * 4));
  std::vector<std::optional<TarnelResult<Opened>>> opened(opens.size());
  const RuntimeHandle runtime = runtime_handle(session);
  OrderedTasks<OpenedFiles> tasks(runtime, kFootersReadAtOnce);
  size_t started = 0;
  size_t done = 0;
  // One file opens where this runs: a worker of its own would only add a
  // hand-off, and its first run an arena, to a short statement's open.
  if (reading.size() == 1) {
    opened[reading.front()] = co_await open_one(session, std::move(opens[reading.front()]));
    started = done = 1;
  }
  while (done < reading.size()) {
    while (started < reading.size() && !tasks.is_full()) {
      std::vector<PreparedOpen> in_run;
      for (const size_t end = std::min(reading.size(), started + run); started < end; ++started) {
        in_run.push_back(std::move(opens[reading[started]]));
      }
      tasks.push(runtime.spawn_cpu(open_in_turn(session, std::move(in_run))));
    }
    OpenedFiles in_run = std::move(*co_await tasks.next());
    if (!in_run.ok()) co_return std::move(in_run).take_error();
    for (TarnelResult<Opened>& file : *in_run) opened[reading[done++]] = std::move(file);
  }
  std::vector<TarnelResult<Opened>> files;
  files.reserve(opens.size());
  for (size_t i = 0; i < opens.size(); ++i) {
    if (opened[i]) {
      files.push_back(std::move(*opened[i]));
    } else {
      files.push_back(co_await open_one(session, std::move(opens[i])));
    }
  }
  co_return std::move(files);
}

}  // namespace

std::optional<PreparedOpen> prepare_local_open(duckdb::ClientContext& context, const std::string& path,
                                               uint64_t initial_read_size) {
  PreparedOpen open{path, nullptr, nullptr, true, file_version(path), std::nullopt, std::nullopt, initial_read_size};
  if (!open.version) return std::nullopt;
  FooterCache& cache = footer_cache(context);
  cache.find(path, *open.version, open);
  // A file kept open is the one the path names now (the same inode, size and
  // time): its reads read what its footer came from.
  if (open.cached_file) return open;
  // Any other is opened here, and its version taken from the descriptor: the
  // path may be renamed over meanwhile. When it cannot be, the local reader
  // reports why.
  TarnelResult<PooledFileRef> file = LocalFilePool::process().open(path);
  if (!file.ok()) return open;
  open.local_file = *file;
  DuckDBObject object = pinned_local_object(duckdb::FileSystem::GetFileSystem(context), std::move(file).value());
  open.store = std::move(object.store);
  if (object.version != *open.version) {
    open.version = object.version;
    open.cached_footer.reset();
    cache.find(path, *open.version, open);
    open.cached_file.reset();  // another bind's: this one reads its own descriptor
  }
  return open;
}

TarnelResult<PreparedOpen> prepare_open(duckdb::ClientContext& context, const TarnelSession& session,
                                        const std::string& path, uint64_t initial_read_size) {
  if (std::optional<PreparedOpen> local = prepare_local_open(context, path, initial_read_size)) return std::move(*local);
  // Not a local file: one DuckDB's file system serves, or a name the local
  // reader reports what is wrong with.
  PreparedOpen open{path, nullptr, nullptr, false, std::nullopt, std::nullopt, std::nullopt, initial_read_size};
  TN_ASSIGN_OR_RETURN(std::optional<DuckDBObject> served,
                      open_duckdb_object(duckdb::FileSystem::GetFileSystem(context), runtime_handle(session), path));
  if (!served) return open;
  open.version = served->version;
  open.store = std::move(served->store);
  footer_cache(context).find(path, *open.version, open);
  // Only local files are kept open: another file system's file is its
  // handle, opened afresh for each bind.
  open.cached_file.reset();
  return open;
}

std::vector<TarnelResult<OpenedTarnelFile>> open_prepared(duckdb::ClientContext& context,
                                                          const TarnelSession& session,
                                                          std::vector<PreparedOpen> opens) {
  std::vector<std::optional<TarnelResult<OpenedTarnelFile>>> files(opens.size());
  // The others, by their place in `opens`.
  std::vector<PreparedOpen> to_open;
  std::vector<size_t> opened_at;
  for (size_t i = 0; i < opens.size(); ++i) {
    if (opens[i].cached_file) {
      files[i] = std::move(*opens[i].cached_file);
    } else {
      opened_at.push_back(i);
      to_open.push_back(std::move(opens[i]));
    }
  }
  if (!to_open.empty()) {
    // By file: its path, the version it is cached under, its descriptor, and whether it stays open.
    struct ToCache {
      std::string path;
      std::optional<FileVersion> version;
      PooledFileRef local_file;
      bool keep_open;
    };
    std::vector<ToCache> to_cache;
    to_cache.reserve(to_open.size());
    for (const PreparedOpen& open : to_open) to_cache.push_back({open.path, open.version, open.local_file, open.local});
    OpenedFiles opened_files = block_on_here(runtime_handle(session), open_all(session, std::move(to_open)));
    std::vector<TarnelResult<Opened>> fresh;
    if (opened_files.ok()) {
      fresh = std::move(*opened_files);
    } else {
      // Every file of the work that failed fails with it.
      const SharedError failed(std::move(opened_files).take_error());
      for (const size_t i : opened_at) files[i] = TarnelResult<OpenedTarnelFile>(TarnelError::from_shared(failed));
    }
    FooterCache& cache = footer_cache(context);
    for (size_t k = 0; k < fresh.size() && k < opened_at.size(); ++k) {
      const size_t i = opened_at[k];
      if (!fresh[k].ok()) {
        files[i] = TarnelResult<OpenedTarnelFile>(std::move(fresh[k]).take_error());
        continue;
      }
      Opened opened = std::move(fresh[k]).value();
      const auto& [path, version, local_file, keep_open] = to_cache[k];
      std::shared_ptr<const void> in_use;
      if (version) {
        in_use = cache.remember(path, *version, opened.file.footer(),
                                keep_open ? std::optional<TarnelFile>(opened.file) : std::nullopt, local_file,
                                keep_open ? opened.segments : nullptr, runtime_handle(session));
      }
      files[i] = OpenedTarnelFile{std::move(opened.file), std::move(in_use), version, local_file};
    }
  }
  std::vector<TarnelResult<OpenedTarnelFile>> out;
  out.reserve(files.size());
  for (auto& file : files) out.push_back(std::move(*file));
  return out;
}

TarnelResult<LayoutReaderRef> layout_reader_of(duckdb::ClientContext& context, const std::string& path,
                                               OpenedTarnelFile& opened) {
  if (!opened.version) return opened.file.layout_reader();  // nothing tells its versions apart: its own
  TN_ASSIGN_OR_RETURN(std::shared_ptr<const SharedLayoutReader> shared,
                      shared_layout_reader(context, path, *opened.version, opened.file, opened.local_file));
  footer_cache(context).keep_reader(path, *opened.version, shared);
  LayoutReaderRef reader = shared->reader;
  // Another open's reader reads through that open's file and descriptor.
  opened.file = shared->file;
  opened.local_file = shared->local_file;
  using InUseAndReader = std::pair<std::shared_ptr<const void>, std::shared_ptr<const SharedLayoutReader>>;
  opened.in_use = std::make_shared<const InUseAndReader>(std::move(opened.in_use), std::move(shared));
  return reader;
}

}  // namespace tarnel::sql
