#pragma once
// How the program meets the signals that end it while it writes.

namespace tarnel::tui {

// From now on every signal whose default action ends the program (Ctrl-C,
// SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, the user and timer signals, a crash,
// ...) first runs the stop hook, which removes the temporary files that
// writers have registered (and gives the terminal back while the browser
// holds it), then ends the program by the signal as before, so an
// interrupted convert or COPY leaves neither a partial target nor a hidden
// temporary, and the status still says which signal ended it. A signal the
// program was started to ignore (Ctrl-C of a background job, SIGHUP under
// nohup) stays ignored. A fault goes on, once the files are gone, to what
// handled it before (the sanitizers' report in their build). A write past
// the file-size limit fails with "File too large" instead of killing the
// program, so it too is reported and cleaned up like a full disk. A stop
// (status 101) removes the files too before it ends the program.
void clean_up_on_ending_signals();

}  // namespace tarnel::tui
