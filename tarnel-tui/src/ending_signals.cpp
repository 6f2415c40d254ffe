#include "tarnel/tui/ending_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <tarnel/error/stop.hpp>
#include <tarnel/io/temporary_files.hpp>

namespace tarnel::tui {
namespace {

struct EndingSignal {
  int number;
  // Sent for an instruction that faulted, which faults again when it runs again.
  bool fault = false;
};

// Every signal whose default action ends the process, but SIGXFSZ (below)
// and the real-time ones (numbers known only at run time).
constexpr EndingSignal kEndingSignals[] = {
    {SIGHUP},  {SIGINT},  {SIGQUIT}, {SIGILL, true},  {SIGTRAP},   {SIGABRT},   {SIGBUS, true},
    {SIGFPE, true}, {SIGUSR1}, {SIGSEGV, true}, {SIGUSR2}, {SIGPIPE}, {SIGALRM}, {SIGTERM},
    {SIGSTKFLT}, {SIGXCPU}, {SIGVTALRM}, {SIGPROF}, {SIGIO}, {SIGPWR}, {SIGSYS},
};

// The action each signal had before ours: the default, or a sanitizer's
// handler, which reports a fault once the files are gone.
struct sigaction g_previous_actions[NSIG];

bool is_fault(int signal) {
  for (const EndingSignal& ending : kEndingSignals)
    if (ending.number == signal) return ending.fault;
  return false;
}

template <class Visit>
void for_each_ending_signal(Visit visit) {
  for (const EndingSignal& ending : kEndingSignals) visit(ending.number);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

void on_ending_signal(int signal, siginfo_t* info, void* /*context*/) {
  // Removes the temporary files (and gives the terminal back while the
  // browser holds it).
  begin_ending_by_signal();
  sigaction(signal, &g_previous_actions[signal], nullptr);
  // The faulting instruction runs again as the handler returns and faults
  // into that action, with the fault's own address and stack.
  if (is_fault(signal) && info->si_code > 0) return;
  // Blocked while the handler runs, the signal raised again is delivered as
  // soon as it is unblocked.
  raise(signal);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  _exit(128 + signal);  // a previous handler that returned
}

}  // namespace

void clean_up_on_ending_signals() {
  set_stop_hook(remove_registered_temporary_files);
  struct sigaction action {};
  action.sa_sigaction = on_ending_signal;
  // On the alternate stack where a thread has one (the sanitizers give
  // theirs one), so that a stack overflow still reaches a sanitizer's report.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for_each_ending_signal([&](int signal) { sigaddset(&action.sa_mask, signal); });
  for_each_ending_signal([&](int signal) {
    sigaction(signal, nullptr, &g_previous_actions[signal]);
    if (g_previous_actions[signal].sa_handler == SIG_IGN) return;
    sigaction(signal, &action, nullptr);
  });
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tarnel::tui
