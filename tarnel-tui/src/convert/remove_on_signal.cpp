#include "convert/remove_on_signal.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace tarnel::tui {
namespace {

constexpr std::array<int, 3> kEndingSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kEndingSignals.size()> g_previous{};
// The handler may run on any thread at any moment, so the path it reads is
// never freed while a guard could be armed: it stays until the next guard.
std::string g_path_storage;
std::atomic<const char*> g_path{nullptr};
// A signal that came while no path was known yet (the file being created).
std::atomic<int> g_held{0};

// The default action, once the handler returns and the signal (blocked while
// it runs) is delivered again: the program ends by the signal, so its status
// says so.
void end_by(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void on_ending_signal(int signal) {
  if (const char* path = g_path.load()) {
    ::unlink(path);
    end_by(signal);
    return;
  }
  // Both sides order through these two atomics: either `watch` sees the
  // held signal or this handler saw its path.
  g_held.store(signal);
  if (const char* path = g_path.load()) {
    ::unlink(path);
    end_by(signal);
  }
}

}  // namespace

RemoveOnSignal::RemoveOnSignal() {
  g_held.store(0);
  g_path.store(nullptr);
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
    // A signal the program was started to ignore (Ctrl-C of a background
    // job) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(kEndingSignals[i], &action, nullptr);
  }
}

void RemoveOnSignal::watch(const std::string& path) {
  g_path.store(nullptr);
  g_path_storage = path;
  g_path.store(g_path_storage.c_str());
  if (const int held = g_held.exchange(0)) {
    ::unlink(g_path_storage.c_str());
    end_by(held);
  }
}

RemoveOnSignal::~RemoveOnSignal() {
  for (size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  g_path.store(nullptr);
  if (const int held = g_held.exchange(0)) end_by(held);
}

}  // namespace tarnel::tui
