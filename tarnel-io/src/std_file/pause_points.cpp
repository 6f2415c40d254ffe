/*
 * Keeps one process-wide hook in an atomic pointer; pause_at calls the one set last, and a null
 * one is skipped.
 */
#include "tarnel/io/pause_points.hpp"

#include <atomic>

namespace tarnel {
namespace {

std::atomic<PauseHook> g_hook{nullptr};

}  // namespace

PauseHook set_pause_hook(PauseHook hook) { return g_hook.exchange(hook); }

void pause_at(PausePoint point, const char* path) {
  if (PauseHook hook = g_hook.load(std::memory_order_acquire)) hook(point, path);
}

}  // namespace tarnel
