#pragma once
// What a run tells the person at its end: a word for each instrument's result, the table of a
// run on several ports or addresses, and what to do after a write that did not end.
#include <cstdint>
#include <string>
#include <vector>

#include "instrument_run.h"
#include "options.h"

namespace brandwick::cli {

// One instrument's end within a run.
struct InstrumentEnd {
    std::string port;  // as the operator named it
    uint32_t address = 0;
    RunOutcome outcome;
};

// "записан", "прерван", "связь потеряна", "нет ответа", "порт занят", "данные не приняты", …
std::string VerdictWord(Job job, const RunOutcome& outcome);

// The bytes a write got acknowledged: all of them once it completed.
uint64_t BytesWritten(const RunOutcome& outcome, uint64_t programBytes);

// The line told as soon as one instrument of a run on several has finished.
std::string VerdictLine(Job job, const InstrumentEnd& end, bool bySerial);

// The table at the end of such a run and its summary line; `digest` is the SHA-256 of what a
// write sends (hex), `seconds` the whole run's time.
std::string VerdictTable(const Options& o, Job job, const std::vector<InstrumentEnd>& ends,
                         uint64_t programBytes, const std::string& digest, double seconds);

// "brandwick-cli write FILE --port … --address … --baud …", each word as a shell reads it.
std::string RepeatWriteCommand(const Options& o, const std::string& file, const std::string& port,
                               const std::string& numbers);

// A word as a POSIX shell reads it back: quoted when it holds anything but safe characters.
std::string ShellWord(const std::string& word);

}  // namespace brandwick::cli
