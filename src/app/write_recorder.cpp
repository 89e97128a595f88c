#include "app/write_recorder.h"

#include <algorithm>

#include "brandwick/version.h"
#include "image/firmware_image.h"
#include "serial/serial_port.h"
#include "text/cp1251.h"

namespace brandwick {

namespace {

std::optional<std::string> VersionOf(const VersionLabel& label) {
    if (label.shown != VersionShown::Text)
        return std::nullopt;
    std::string text = Cp1251ToUtf8(label.text);
    if (!text.empty() && text[0] == ' ')
        text.erase(0, 1);  // the label's leading blank
    return text;
}

history::Versions VersionsOf(const SessionState& state) {
    return {VersionOf(state.bootloader), VersionOf(state.application)};
}

}  // namespace

WriteRecorder::WriteRecorder(SessionClient& next, const FirmwareImage& image,
                             const SerialPort& port, std::function<std::string()> portName,
                             std::string path)
    : next_(next),
      image_(image),
      port_(port),
      portName_(std::move(portName)),
      path_(std::move(path)) {}

WriteRecorder::~WriteRecorder() {
    if (!open_)
        return;
    open_->result = history::WriteResult::Cancelled;
    open_->exitCode = ToInt(history::ExitCodeFor(open_->result));
    open_->chunks = seen_.chunksSent;
    open_->resent = seen_.chunksResent;
    open_->misses = seen_.misses;
    Append();
}

void WriteRecorder::OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) {
    // Errors of a write's end come beside its close in the same update, before or after it.
    std::optional<ErrorKind> error;
    bool opened = false, closed = false;
    for (const Effect& e : effects) {
        if (std::holds_alternative<effect::OpenProgress>(e))
            opened = true;
        else if (std::holds_alternative<effect::CloseProgress>(e))
            closed = true;
        else if (const auto* shown = std::get_if<effect::ShowError>(&e))
            error = shown->kind;
    }
    if (opened)
        Opened(state);
    if (open_ && state.write.active && state.write.chunksSent >= seen_.chunksSent)
        seen_ = state.write;
    if (closed && open_)
        Closed(state, error);
    next_.OnSessionUpdate(state, effects);
}

void WriteRecorder::Opened(const SessionState& state) {
    history::WriteRecord r;
    r.time = std::chrono::system_clock::now();
    r.program = "brandwick";
    r.version = BRANDWICK_VERSION;
    r.station = history::StationName();
    r.port = portName_();
    r.device = port_.DevicePath();
    r.bySerial = state.poll == PollMode::BySerial;
    r.address = r.bySerial ? state.serialNumber : state.networkAddress;
    r.file = history::AbsolutePath(image_.filePath);
    // The rows the chunks carry: 0 through the last.
    const size_t bytes = std::min<size_t>(size_t{image_.lastRow + 1} * ImageRowSize, ImageCapacity);
    r.imageBytes = static_cast<uint32_t>(bytes);
    r.sha256 = history::DigestOf(std::span<const uint8_t>(image_.bytes.data(), bytes));
    r.before = VersionsOf(state);
    open_ = std::move(r);
    started_ = std::chrono::steady_clock::now();
    seen_ = state.write;
}

void WriteRecorder::Closed(const SessionState& state, std::optional<ErrorKind> error) {
    history::WriteRecord& r = *open_;
    const WriteProgress& w = state.write.chunksSent >= seen_.chunksSent ? state.write : seen_;
    if (w.row > w.lastRow)
        r.result = history::WriteResult::Done;
    else if (error == ErrorKind::DataRefused)
        r.result = history::WriteResult::Refused;
    else if (error == ErrorKind::LinkLost)
        r.result = history::WriteResult::LinkLost;
    else
        r.result = history::WriteResult::Cancelled;  // the operator, a new address or page
    r.exitCode = ToInt(history::ExitCodeFor(r.result));
    r.chunks = w.chunksSent;
    r.resent = w.chunksResent;
    r.misses = w.misses;
    // A chunk written replaced the application: its version is not known until it answers,
    // which the window does not wait for.
    r.after = VersionsOf(state);
    if (w.chunksSent > 0)
        r.after.application.reset();
    Append();
}

void WriteRecorder::Append() {
    history::WriteRecord r = std::move(*open_);
    open_.reset();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // A history that cannot be written never stops the window.
    try {
        const bool byDefault = path_.empty();
        const std::string path = byDefault ? history::DefaultHistoryPath() : path_;
        // Appending to the firmware file itself (by any name) would damage it; the operator was
        // told when the file was opened.
        if (IsImageFile(path, image_))
            return;
        history::AppendToHistory(path, history::HistoryLine(r), byDefault);
    } catch (...) {
    }
}

}  // namespace brandwick
