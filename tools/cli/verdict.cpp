/*
 * Turns the outcomes of a run into text: one word per result, a line for a finished instrument,
 * and a table with a summary. The exit code drives the wording, and the job matters only for
 * success, where each kind of job has its own word. The line and the table share that word, so
 * they cannot disagree about an instrument. A separate pair of functions builds a write command
 * that can be pasted back into a shell.
 */
#include "verdict.h"

#include <cstdio>

#include "image/image_view.h"
#include "text/texts.h"
#include "text/visible_text.h"

namespace brandwick::cli {

namespace {

// Escapes control characters in ports, versions and messages, so that a stray line break cannot
// split a table row.
std::string Shown(const std::string& text) {
    return VisibleText(text, ControlShown::Escaped);
}

const char* DoneWord(Job job) {
    switch (job) {
        case Job::Write:
            return texts::kVerdictWritten;
        case Job::Poll:
            return texts::kVerdictAnswered;
        case Job::SwitchToApplication:
        case Job::SwitchToBootloader:
            return texts::kVerdictSwitched;
    }
    // Reached only by a value outside the enumeration, since the switch covers the named jobs.
    return "";
}

}  // namespace

std::string VerdictWord(Job job, const RunOutcome& r) {
    switch (r.exitCode) {
        case ExitCode::Done:
            return DoneWord(job);
        case ExitCode::FileRefused:
            return texts::kVerdictFileRefused;
        case ExitCode::Usage:
            return texts::kVerdictUsage;
        case ExitCode::Port:
            // One exit code covers both port failures; the busy flag tells them apart.
            return r.portBusy ? texts::kVerdictPortBusy : texts::kVerdictNoPort;
        case ExitCode::NoReply:
            return texts::kVerdictNoReply;
        case ExitCode::LinkLost:
            return texts::kVerdictLinkLost;
        case ExitCode::DataRefused:
            return texts::kVerdictDataRefused;
        case ExitCode::HangUp:
        case ExitCode::Interrupted:
            return texts::kVerdictInterrupted;
    }
    return texts::kVerdictUsage;
}

// A completed write reports its own byte count. Otherwise the row reached is turned into bytes, or
// 0 when the write never started.
uint64_t BytesWritten(const RunOutcome& r, uint64_t programBytes) {
    if (r.write.completed)
        return r.write.bytes;
    const uint64_t rows = r.write.started ? r.write.row : 0;
    // The last row may reach past a program whose length is no multiple of the row size, so the
    // product is capped.
    return std::min<uint64_t>(rows * ImageRowSize, programBytes);
}

std::string VerdictLine(Job job, const InstrumentEnd& e, bool bySerial) {
    const RunOutcome& r = e.outcome;
    // Resends count only for a write, and a reason is passed only when the instrument did not
    // succeed.
    return texts::InstrumentVerdictText(
        texts::PortInstrumentText(e.port, bySerial, e.address), VerdictWord(job, r), r.seconds,
        job == Job::Write ? r.write.resent : 0, r.exitCode == ExitCode::Done ? "" : r.message);
}

std::string VerdictTable(const Options& o, Job job, const std::vector<InstrumentEnd>& ends,
                         uint64_t programBytes, const std::string& digest, double seconds) {
    const bool write = job == Job::Write;
    // The widths here must match those in the loop below, column by column, or the headings drift
    // off their values.
    std::string out = ColumnText("port", 9) + ColumnText(o.bySerial ? "serial" : "address", 9) +
                      ColumnText("result", 18) + ColumnText("bootloader", 12) +
                      ColumnText("application", 12);
    if (write)
        out += ColumnText("bytes", 8) + ColumnText("resent", 7) + ColumnText("sha256", 13) +
               ColumnText(texts::kWriteSecondsHeading, 10);
    out += ColumnText(texts::kTotalSecondsHeading, 9) + "reason\n";
    size_t done = 0;
    for (const InstrumentEnd& e : ends) {
        const RunOutcome& r = e.outcome;
        done += r.exitCode == ExitCode::Done ? 1 : 0;
        out += ColumnText(Shown(e.port), 9) + ColumnText(std::to_string(e.address), 9) +
               ColumnText(VerdictWord(job, r), 18) +
               ColumnText(r.bootloaderVersion.empty() ? "-" : Shown(r.bootloaderVersion), 12) +
               ColumnText(r.applicationVersion.empty() ? "-" : Shown(r.applicationVersion), 12);
        if (write) {
            // Twelve digest digits in a column of 13 leave one space before the next. The digest
            // appears only for a completed write, since a partial one did not send all those
            // bytes.
            out += ColumnText(std::to_string(BytesWritten(r, programBytes)), 8) +
                   ColumnText(std::to_string(r.write.resent), 7) +
                   ColumnText(r.write.completed ? digest.substr(0, 12) : "-", 13) +
                   ColumnText(r.write.started ? texts::SecondsText(r.write.seconds) : "-", 10);
        }
        out += ColumnText(texts::SecondsText(r.seconds), 9) +
               (r.exitCode == ExitCode::Done ? "-" : Shown(r.message)) + "\n";
    }
    const std::string word = write              ? texts::kSummaryWritten
                             : job == Job::Poll ? texts::kSummaryAnswered
                                                : texts::kSummarySwitched;
    // Everything not done counts as failed: five ends with three done give 3 and 2.
    return out + texts::RunSummaryText(word, done, ends.size() - done, seconds) + "\n";
}

std::string ShellWord(const std::string& word) {
    // An empty word must be quoted too, or the shell would drop the argument.
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789/._-+:,=@") == std::string::npos)
        return word;
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
    // quote and reopens them: it's becomes 'it'\''s'.
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string RepeatWriteCommand(const Options& o, const std::string& file, const std::string& port,
                               const std::string& numbers) {
    // The numbers are inserted without quoting, so the caller must pass a plain list.
    return "brandwick-cli write " + ShellWord(file) + " --port " + ShellWord(port) +
           (o.bySerial ? " --serial " : " --address ") + numbers + " --baud " +
           std::to_string(o.baud);
}

}  // namespace brandwick::cli
