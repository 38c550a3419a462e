// Ctrl-C (SIGINT) and a request to end (SIGTERM) for norvane-run: the run
// ends at the end of the unit's step, the program writes every file it was
// asked for, says it was interrupted and exits 128 + the signal's number.
// A reader that goes away (a closed pipe) is a write error of the file or
// stream it read, not the end of the program.
#pragma once
#include <string>

namespace norvane {

// Catches SIGINT and SIGTERM (their number is kept for stop_signal) and
// ignores SIGPIPE. Once, at the start of a program.
void catch_stop_signals();

// The signal that asked the run to stop; 0 while none came.
int stop_signal();

// Keeps the first signal that asked to stop (what the handlers call).
void note_stop_signal(int signal);

// "SIGINT", "SIGTERM" or "signal N".
std::string stop_signal_name(int signal);

}  // namespace norvane
