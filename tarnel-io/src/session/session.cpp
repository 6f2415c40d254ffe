/*
 * Keeps I/O settings in a session, looked up there by type: a runtime handle, a footer cache, a
 * metrics registry. Setting a runtime replaces the session's part, which later lookups read. The
 * footer cache guards its map and eviction order with one mutex.
 */
#include "tarnel/io/session.hpp"


namespace tarnel {

RuntimeSession::RuntimeSession() : handle(RuntimeHandle::find()) {}

// The handle is not shown: a runtime has no form worth printing.
void RuntimeSession::fmt_debug(DebugWriter& w) const { w.write("RuntimeSession { .. }"); }

const TarnelSession& with_runtime(const TarnelSession& session, RuntimeHandle handle) {
  session.replace(RuntimeSession(std::optional<RuntimeHandle>(std::move(handle))));
  return session;
}

const TarnelSession& with_process_runtime(const TarnelSession& session) {
  return with_runtime(session, Runtime::process());
}

RuntimeHandle runtime_handle(const TarnelSession& session) {
  // A session without this part gets one now, its handle whatever `RuntimeHandle::find` yields at
  // this moment; an empty result panics below.
  SessionGuard<RuntimeSession> guard = session.get_or_insert_default<RuntimeSession>();
  if (!guard->handle)
    tarnel_panic(TarnelError::assertion_failed(
        "Runtime handle not configured in Tarnel session. Please setup a `CurrentThreadRuntime`, or configure the "
        "session for `with_process_runtime`."));
  return *guard->handle;
}

std::shared_ptr<const void> FooterCache::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void FooterCache::insert(std::string key, std::shared_ptr<const void> value) {
  std::lock_guard lock(mutex_);
  auto [it, fresh] = entries_.insert_or_assign(key, std::move(value));
  // Only a new key joins the order, so each key stands there once and overwriting keeps its age.
  // With room for two, inserting a, b, a, c evicts a; reads do not count either.
  if (fresh) order_.push_back(std::move(key));
  while (entries_.size() > max_entries_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

std::size_t FooterCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void MultiFileSession::fmt_debug(DebugWriter& w) const {
  w.record("MultiFileSession").field("footer_cache_entry_count", static_cast<uint64_t>(footer_cache->entry_count())).finish();
}

std::shared_ptr<MetricsRegistry> metrics_registry(const TarnelSession& session) {
  if (auto installed = session.get_opt<MetricsSession>(); installed && (*installed)->registry)
    return (*installed)->registry;
  // Made anew on each call and not stored in the session, so two callers without an installed
  // registry share no metrics.
  return std::make_shared<DefaultMetricsRegistry>();
}

void add_io_session_parts(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Runtime, [](const TarnelSession& s) { s.with(RuntimeSession()); });
  assembly.provide(SessionPart::MultiFile, [](const TarnelSession& s) { s.with(MultiFileSession()); });
}

}  // namespace tarnel
