#include "persistent/layout_readers.hpp"

#include <duckdb/storage/object_cache.hpp>

#include <spdlog/spdlog.h>

#include <tarnel/io/sharded_map.hpp>

namespace tarnel::sql {
namespace {

// A reader some open may still hold, and the version of the file it reads.
struct HeldReader {
  FileVersion version;
  std::weak_ptr<const SharedLayoutReader> reader;
};

class LayoutReaders final : public duckdb::ObjectCacheEntry {
 public:
  static std::string ObjectType() { return "tarnel_layout_readers"; }
  std::string GetObjectType() override { return ObjectType(); }

  // The path's entry stays locked while a reader is built, so two opens of
  // one file at once build one.
  TarnelResult<std::shared_ptr<const SharedLayoutReader>> reader_of(const std::string& path, const FileVersion& version,
                                                                   const TarnelFile& file,
                                                                   const PooledFileRef& local_file) {
    return readers_.update(path, [&](std::optional<HeldReader>& held)
                                     -> TarnelResult<std::shared_ptr<const SharedLayoutReader>> {
      if (held && held->version == version) {
        if (std::shared_ptr<const SharedLayoutReader> alive = held->reader.lock()) {
          spdlog::trace("tarnel_sql::persistent::opener: reusing layout reader for {}", path);
          return alive;
        }
      }
      spdlog::trace("tarnel_sql::persistent::opener: creating layout reader for {}", path);
      TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, file.layout_reader());
      auto shared = std::make_shared<const SharedLayoutReader>(SharedLayoutReader{std::move(reader), file, local_file});
      held = HeldReader{version, shared};
      return shared;
    });
  }

 private:
  ShardedMap<std::string, HeldReader> readers_;
};

}  // namespace

TarnelResult<std::shared_ptr<const SharedLayoutReader>> shared_layout_reader(duckdb::ClientContext& context,
                                                                             const std::string& path,
                                                                             const FileVersion& version,
                                                                             const TarnelFile& file,
                                                                             const PooledFileRef& local_file) {
  // Never another type under this key: the key is ours.
  return duckdb::ObjectCache::GetObjectCache(context)
      .GetOrCreate<LayoutReaders>("tarnel-layout-readers")
      ->reader_of(path, version, file, local_file);
}

}  // namespace tarnel::sql
