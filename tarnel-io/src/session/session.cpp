#include "tarnel/io/session.hpp"

#include <new>
#include <stdexcept>

namespace tarnel {

RuntimeSession::RuntimeSession() : handle(RuntimeHandle::find()) {}

void RuntimeSession::fmt_debug(DebugWriter& w) const {
  w.record("RuntimeSession")
      .field_with("handle", [&](DebugWriter& fw) {
        if (handle) {
          fw.write("Some(RuntimeHandle)");
        } else {
          fw.write("None");
        }
      })
      .finish();
}

const TarnelSession& with_runtime(const TarnelSession& session, RuntimeHandle handle) {
  session.replace(RuntimeSession(std::optional<RuntimeHandle>(std::move(handle))));
  return session;
}

const TarnelSession& with_process_runtime(const TarnelSession& session) {
  return with_runtime(session, Runtime::process());
}

RuntimeHandle runtime_handle(const TarnelSession& session) {
  SessionGuard<RuntimeSession> guard = session.get_or_insert_default<RuntimeSession>();
  if (!guard->handle)
    tarnel_panic(TarnelError::assertion_failed(
        "Runtime handle not configured in Tarnel session. Please setup a `CurrentThreadRuntime`, or configure the "
        "session for `with_process_runtime`."));
  return *guard->handle;
}

TarnelResult<HostAllocation> DefaultHostAllocator::allocate(uint64_t len, Alignment alignment) const {
  // Keep far from the address-space limit: a length read from a corrupt
  // file must fail here, not in the operating system.
  constexpr uint64_t kMaxAllocation = uint64_t{1} << 46;
  if (len > kMaxAllocation)
    return TarnelError::other(fmt::format("cannot allocate {} bytes of host memory", len));
  try {
    return HostAllocation::allocate(static_cast<size_t>(len), alignment);
  } catch (const std::bad_alloc&) {
    return TarnelError::other(fmt::format("cannot allocate {} bytes of host memory", len));
  } catch (const std::length_error&) {
    return TarnelError::other(fmt::format("cannot allocate {} bytes of host memory", len));
  }
}

MemorySession::MemorySession() : allocator(std::make_shared<DefaultHostAllocator>()) {}

void MemorySession::fmt_debug(DebugWriter& w) const {
  w.record("MemorySession").field_with("allocator", [&](DebugWriter& fw) { fw.write(allocator->name()); }).finish();
}

HostAllocatorRef session_allocator(const TarnelSession& session) {
  return session.get_or_insert_default<MemorySession>()->allocator;
}

std::shared_ptr<const void> FooterCache::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void FooterCache::insert(std::string key, std::shared_ptr<const void> value) {
  std::lock_guard lock(mutex_);
  auto [it, fresh] = entries_.insert_or_assign(key, std::move(value));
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
  return std::make_shared<DefaultMetricsRegistry>();
}

void add_io_session_parts(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Memory, [](const TarnelSession& s) { s.with(MemorySession()); });
  assembly.provide(SessionPart::Runtime, [](const TarnelSession& s) { s.with(RuntimeSession()); });
  assembly.provide(SessionPart::MultiFile, [](const TarnelSession& s) { s.with(MultiFileSession()); });
}

}  // namespace tarnel
