/*
 * Builds the history record of one write from the target, the image and the outcome, then appends
 * it as a line. The size and the digest cover the same span of rows, so a digest shown before a
 * write can be compared with the recorded one. Versions are recorded as unknown rather than empty
 * when the instrument did not tell them.
 */
#include "write_log.h"

#include <algorithm>
#include <optional>

#include "brandwick/version.h"
#include "commands.h"
#include "history/write_history.h"
#include "image/firmware_image.h"
#include "text/texts.h"

namespace brandwick::cli {

namespace {

std::optional<std::string> Known(const std::string& version) {
    if (version.empty())
        return std::nullopt;
    return version;
}

// Completion is tested first: a write that finished and was interrupted afterwards still counts as
// done. Exit codes without a case of their own are recorded as a lost link.
history::WriteResult ResultOf(const RunOutcome& r) {
    using R = history::WriteResult;
    if (r.write.completed)
        return R::Done;
    switch (r.exitCode) {
        case ExitCode::Interrupted:
        case ExitCode::HangUp:
            return R::Cancelled;
        case ExitCode::DataRefused:
            return R::Refused;
        case ExitCode::NoReply:
            return R::NoReply;
        default:
            return R::LinkLost;
    }
}

}  // namespace

size_t WrittenBytes(const FirmwareImage& image) {
    // The rows the chunks carry: 0 through the last.
    return std::min<size_t>(size_t{image.lastRow + 1} * ImageRowSize, ImageCapacity);
}

std::string WrittenDigest(const FirmwareImage& image) {
    return history::DigestOf(std::span<const uint8_t>(image.bytes.data(), WrittenBytes(image)));
}

std::string RecordWrite(const WriteTarget& target, const FirmwareImage& image,
                        const RunOutcome& outcome) {
    const WriteFigures& w = outcome.write;
    history::WriteRecord r;
    r.time = w.startedAt;
    r.program = "brandwick-cli";
    r.version = BRANDWICK_VERSION;
    r.station = history::StationName();
    r.port = target.port;
    r.device = target.device;
    r.bySerial = target.bySerial;
    r.address = target.address;
    // An absolute path keeps its meaning when the history is read from another directory.
    r.file = history::AbsolutePath(image.filePath);
    r.imageBytes = static_cast<uint32_t>(WrittenBytes(image));
    r.sha256 = WrittenDigest(image);
    r.before = {Known(w.bootloaderBefore), Known(w.applicationBefore)};
    // A chunk written replaced the application: it is known again only once it answered.
    std::optional<std::string> application;
    // With no chunk written the old application is still there, so its earlier version holds.
    // After even one chunk, without a started application, the version stays unknown.
    if (outcome.applicationStarted)
        application = Known(outcome.applicationVersion);
    else if (w.chunks == 0)
        application = Known(w.applicationBefore);
    r.after = {Known(outcome.bootloaderVersion), application};
    r.result = ResultOf(outcome);
    r.exitCode = ToInt(outcome.exitCode);
    r.seconds = w.seconds;
    r.totalSeconds = outcome.seconds;
    r.chunks = w.chunks;
    r.resent = w.resent;
    r.misses = w.misses;
    // An empty path selects the default file; only a path given by the operator is compared with
    // the image.
    const bool byDefault = target.logPath.empty();
    // Appending to the firmware file itself (by any name) would damage it.
    if (!byDefault && IsImageFile(target.logPath, image))
        return texts::HistoryIsFirmwareText(target.logPath);
    return history::AppendToHistory(byDefault ? history::DefaultHistoryPath() : target.logPath,
                                    history::HistoryLine(r), byDefault);
}

}  // namespace brandwick::cli
