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

void on_ending_signal(int signal) {
  if (const char* path = g_path.load()) ::unlink(path);
  // The default action, once this handler returns and the signal (blocked
  // while it runs) is delivered again: the program ends by the signal, so
  // its status says so.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  g_path_storage = path;
  g_path.store(g_path_storage.c_str());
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

RemoveOnSignal::~RemoveOnSignal() {
  for (size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  g_path.store(nullptr);
}

}  // namespace tarnel::tui
