#pragma once
// The session parts of this component.
//
// - `RuntimeSession` holds the session's `RuntimeHandle` (optional; by
//   default the runtime whose thread builds it). `with_runtime(session, h)`
//   sets it for every holder of the session; `runtime_handle(session)`
//   returns it and stops the program when none is configured (a bug of the
//   program's set-up, not of input).
// - `MemorySession` holds the host-memory allocator every reader allocates
//   its destination buffers from; `session_allocator(session)` returns it.
// - `add_session_parts` supplies both to the session assembly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <tarnel/buffer/alignment.hpp>
#include <tarnel/buffer/buffer_handle.hpp>
#include <tarnel/error/error.hpp>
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

// Writable host memory for readers. Implementations must be thread-safe.
class HostAllocator {
 public:
  virtual ~HostAllocator() = default;
  // `len` bytes starting on a multiple of `alignment`; an error when the
  // memory cannot be had (never a stop: lengths may come from files).
  virtual TarnelResult<HostAllocation> allocate(uint64_t len, Alignment alignment) const = 0;
  virtual std::string_view name() const = 0;
};

// Allocates through `HostAllocation::allocate`.
class DefaultHostAllocator final : public HostAllocator {
 public:
  TarnelResult<HostAllocation> allocate(uint64_t len, Alignment alignment) const override;
  std::string_view name() const override { return "DefaultHostAllocator"; }
};

using HostAllocatorRef = std::shared_ptr<const HostAllocator>;

struct MemorySession {
  static constexpr std::string_view type_path = "tarnel_io::session::MemorySession";
  MemorySession();  // the default allocator
  explicit MemorySession(HostAllocatorRef allocator) : allocator(std::move(allocator)) {}
  HostAllocatorRef allocator;
  void fmt_debug(DebugWriter& w) const;
};

// The session's allocator, inserting the default when absent.
HostAllocatorRef session_allocator(const TarnelSession& session);

// Supplies `MemorySession` and `RuntimeSession`.
void add_io_session_parts(SessionAssembly& assembly);

}  // namespace tarnel
