#pragma once
// The session parts of this component.
//
// - `RuntimeSession` holds the session's `RuntimeHandle` (optional; by
//   default the runtime whose thread builds it). `with_runtime(session, h)`
//   sets it for every holder of the session; `runtime_handle(session)`
//   returns it and stops the program when none is configured (a bug of the
//   program's set-up, not of input).
// - `MultiFileSession` holds the footer cache.
// - `add_io_session_parts` supplies both to the session assembly; the host
//   allocator (`MemorySession`) is the array library's.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <optional>
#include <string_view>

#include <tarnel/array/memory/memory_session.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/metrics/metrics.hpp>
#include <tarnel/session/session.hpp>
#include <tarnel/session/session_assembly.hpp>
#include <tarnel/utils/debug.hpp>

#include "tarnel/io/runtime.hpp"

namespace tarnel {

struct RuntimeSession {
  static constexpr std::string_view type_path = "tarnel_io::session::RuntimeSession";
  RuntimeSession();  // the runtime of the calling thread, if any
  explicit RuntimeSession(std::optional<RuntimeHandle> handle) : handle(std::move(handle)) {}
  std::optional<RuntimeHandle> handle;
  void fmt_debug(DebugWriter& w) const;
};

// Replaces the session's runtime handle; returns the same session.
const TarnelSession& with_runtime(const TarnelSession& session, RuntimeHandle handle);
// `with_runtime` with the process-wide runtime (`Runtime::process`).
const TarnelSession& with_process_runtime(const TarnelSession& session);
// The configured handle; stops the program when there is none.
RuntimeHandle runtime_handle(const TarnelSession& session);

// A bounded cache of decoded file ends, by path. The session carries one;
// the opener neither reads nor fills it yet. Oldest entries leave first.
class FooterCache {
 public:
  static constexpr std::size_t kMaxEntries = 102'400;
  explicit FooterCache(std::size_t max_entries = kMaxEntries) : max_entries_(max_entries) {}
  std::shared_ptr<const void> get(const std::string& key) const;
  void insert(std::string key, std::shared_ptr<const void> value);
  std::size_t entry_count() const;
  std::size_t max_entries() const { return max_entries_; }

 private:
  std::size_t max_entries_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const void>> entries_;
  std::deque<std::string> order_;
};

struct MultiFileSession {
  static constexpr std::string_view type_path = "tarnel_file::multi::session::MultiFileSession";
  std::shared_ptr<FooterCache> footer_cache = std::make_shared<FooterCache>();
  // MultiFileSession { footer_cache_entry_count: N }
  void fmt_debug(DebugWriter& w) const;
};

// Where the readers of files opened with this session record their metrics
// (bytes read, cache hits, merged requests). Sessions carry none unless a
// caller that reads the metrics installs one: every opened file registers new
// metrics, so a registry kept for the life of a long session would only grow.
struct MetricsSession {
  static constexpr std::string_view type_path = "tarnel_io::session::MetricsSession";
  std::shared_ptr<MetricsRegistry> registry;
  void fmt_debug(DebugWriter& w) const { w.record("MetricsSession").finish(); }
};

// The installed registry, else a new one nobody else holds.
std::shared_ptr<MetricsRegistry> metrics_registry(const TarnelSession& session);

// Supplies `RuntimeSession` and `MultiFileSession`.
void add_io_session_parts(SessionAssembly& assembly);

}  // namespace tarnel
