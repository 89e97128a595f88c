#pragma once
// Whether the operator asked the program to end (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: the
// console's Ctrl-C and close events). Both programs' handlers note it; a wait on a file the
// operator named (a FIFO whose reader is behind) looks at it and gives up instead of holding
// the program past the signal.
namespace brandwick {

// Async-signal-safe: called from the signal handlers.
void NoteStopSignal() noexcept;
bool StopSignalled() noexcept;

}  // namespace brandwick
