#pragma once
// How the program meets the signals that end it while it writes.

namespace tarnel::tui {

// From now on an ending signal (Ctrl-C, SIGTERM, SIGHUP) first removes the
// temporary files that writers have registered, then ends the program by
// the signal as before, so an interrupted convert or COPY leaves neither a
// partial target nor a hidden temporary. A signal the program was started
// to ignore (Ctrl-C of a background job) stays ignored. A write past the
// file-size limit fails with "File too large" instead of killing the
// program, so it too is reported and cleaned up like a full disk. A stop
// (status 101) removes them too before it ends the program, and so does a
// crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), which then ends it by
// its signal as before (not in the sanitizers' build, whose reports those are).
void clean_up_on_ending_signals();

// What a handler of an ending signal does last: removes the registered
// temporary files and ends the program by `signal`'s default action, so that
// its status says which signal ended it. Async-signal-safe.
[[noreturn]] void end_by_signal(int signal);

}  // namespace tarnel::tui
