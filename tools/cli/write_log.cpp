#include "write_log.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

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

history::WriteResult ResultOf(const RunOutcome& r) {
    using R = history::WriteResult;
    if (r.write.completed)
        return R::Done;
    switch (r.exitCode) {
        case kExitInterrupted:
        case kExitHangUp:
            return R::Cancelled;
        case kExitRefused:
            return R::Refused;
        case kExitNoReply:
            return R::NoReply;
        default:
            return R::LinkLost;
    }
}

// The file as the history keeps it: absolute, so that the line still names it when read from
// another folder. Paths are UTF-8 on every system.
std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(
        std::filesystem::path(std::u8string(path.begin(), path.end())), error);
    if (error)
        return path;
    const std::u8string text = absolute.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string RecordWrite(const WriteTarget& target, const FirmwareImage& image,
                        const RunOutcome& outcome) {
    const WriteFigures& w = outcome.write;
    history::WriteRecord r;
    r.time = w.startedAt;
    r.program = "brandwick-cli";
    r.version = BRANDWICK_VERSION;
    r.port = target.port;
    r.device = target.device;
    r.bySerial = target.bySerial;
    r.address = target.address;
    r.file = AbsolutePath(image.filePath);
    // The rows the chunks carry: 0 through the last.
    const size_t bytes = std::min<size_t>(size_t{w.lastRow + 1} * ImageRowSize, ImageCapacity);
    r.imageBytes = static_cast<uint32_t>(bytes);
    r.sha256 = history::DigestOf(std::span<const uint8_t>(image.bytes.data(), bytes));
    r.before = {Known(w.bootloaderBefore), Known(w.applicationBefore)};
    // A chunk written replaced the application: it is known again only once it answered.
    std::optional<std::string> application;
    if (outcome.applicationStarted)
        application = Known(outcome.applicationVersion);
    else if (w.chunks == 0)
        application = Known(w.applicationBefore);
    r.after = {Known(outcome.bootloaderVersion), application};
    r.result = ResultOf(outcome);
    r.exitCode = outcome.exitCode;
    r.seconds = w.seconds;
    r.chunks = w.chunks;
    r.resent = w.resent;
    r.misses = w.misses;
    const bool byDefault = target.logPath.empty();
    // Appending to the firmware file itself (by any name) would damage it.
    if (!byDefault && IsImageFile(target.logPath, image))
        return texts::HistoryIsFirmwareText(target.logPath);
    return history::AppendToHistory(byDefault ? history::DefaultHistoryPath() : target.logPath,
                                    history::HistoryLine(r), byDefault);
}

}  // namespace brandwick::cli
