#include "tarnel/tui/ending_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <tarnel/error/stop.hpp>
#include <tarnel/io/temporary_files.hpp>

namespace tarnel::tui {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A fault of the program's own (or an abort) ends it as before, by the
// signal, but without its temporary files either. The sanitizers' build
// leaves these to the sanitizers, which report them.
#if !defined(__SANITIZE_ADDRESS__)
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
#endif

void on_ending_signal(int signal) { end_by_signal(signal); }

}  // namespace

void end_by_signal(int signal) {
  remove_registered_temporary_files();
  // The default action, once the handler returns and the signal (blocked
  // while it runs) is delivered again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  // Blocked in the handler that called this, the signal ends the program as
  // the handler returns; unblock it so that it ends it here.
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal);
  sigprocmask(SIG_UNBLOCK, &pending, nullptr);
  _exit(128 + signal);
}

void clean_up_on_ending_signals() {
  set_stop_hook(remove_registered_temporary_files);
  for (int signal : kEndingSignals) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // Raised again with its default action, the signal ends the program with a
  // core, as a fault would have.
  for (int signal : kCrashSignals) {
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
#endif
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tarnel::tui
