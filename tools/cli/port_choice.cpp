/*
 * Turns port scans and names typed by the operator into values the command line can list, open or
 * explain. A text is sorted by its form into a COM number, a URL or a device path; URLs skip path
 * resolution throughout, because they name no file. The listing and automatic detection scan
 * separately from the same default roots and meet only in the COM number. The system-dependent
 * answers come through system_ports.h, whose POSIX side calls back into the busy-port text here.
 */
#include "port_choice.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ports/com_device_map.h"
#include "ports/port_discovery.h"
#include "ports/port_facts.h"
#include "ports/port_list.h"
#include "ports/port_text.h"
#include "serial/port_url.h"
#include "serial/serial_port.h"
#include "system_ports.h"
#include "text/texts.h"

namespace brandwick::cli {

namespace {

// The window's speed list.
constexpr std::array<int64_t, 7> kSpeeds = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

// A busy port's text, naming the lock's holder when it is known.
std::string BusyText(const PortOpenFailure& failure, const std::string& node, int32_t comNumber) {
    return texts::PortOpenFailureText(failure, node, comNumber, PortHolderName(failure.holder));
}

std::vector<PortFacts> ListPorts() {
    const ComRoots roots = ComRoots::Default();
    // Asked once before the loop; its 0 for "none found" marks no port with a positive number.
    const int32_t chosen = AutoDetectedPort();
    std::vector<PortFacts> out;
    for (const PresentPort& p : PresentComPorts(roots)) {
        PortFacts f;
        f.comNumber = p.comNumber;
        // A network port's device is its URL, never looked up as a path.
        const bool network = LooksLikeUrl(p.node);
        f.device = network ? p.node : RealPath(p.node);
        f.description = PortDescription(p, roots);
        // The recogniser is given the description with the number appended, as in "Adapter
        // (COM3)". A port without a description is not asked about and stays unrecognised.
        f.recognisedBridge =
            !f.description.empty() &&
            IsRecognisedBridge(f.description + " (COM" + std::to_string(p.comNumber) + ")");
        f.autoChoice = f.comNumber == chosen;
        // A URL is no file, so the POSIX check would report every network port as missing.
        f.problem = network ? std::string() : ProblemOf(f.device, f.comNumber);
        out.push_back(std::move(f));
    }
    // A stable sort keeps ports with equal numbers in the order the scan found them.
    std::stable_sort(out.begin(), out.end(), [](const PortFacts& a, const PortFacts& b) {
        return a.comNumber < b.comNumber;
    });
    return out;
}

int32_t AutoDetectedPort() {
    PortList usb;
    ScanUsbPorts(ComRoots::Default(), usb);
    // The first entry may be read only once the scan has found something.
    if (usb.count == 0)
        return 0;
    return AbsNumberFromText(usb.entries[0].name);
}

std::string PortNameProblem(const std::string& text) {
    if (LooksLikeUrl(text)) {
        PortUrlProblem problem = PortUrlProblem::None;
        return ParsePortUrl(text, &problem) ? "" : texts::BadPortUrlText(text, problem);
    }
    if (IsDevicePathForm(text))
        return "";
    // A bare "COM" has no digits to check and falls through to the general refusal.
    if (text.size() > 3 && (text.rfind("COM", 0) == 0 || text.rfind("com", 0) == 0)) {
        const std::string digits = text.substr(3);
        const std::optional<int32_t> n = ParseWholeNumber(digits);
        // The digit check stands beside the parse so that a sign or a space, as in "COM+5", is
        // refused whatever the parser accepts.
        if (digits.find_first_not_of("0123456789") == std::string::npos && n && *n >= 1 &&
            *n <= 255)
            return "";
    }
    return BadPortName(text, false);
}

// The COM form is tried first and decides at once: "COM256" is an error here and is never tried as
// a path. On success `error` is left untouched, and the two forms without a number carry 0.
std::optional<NamedPort> PortFromArgument(const std::string& text, std::string& error) {
    if (text.size() > 3 && (text.rfind("COM", 0) == 0 || text.rfind("com", 0) == 0)) {
        const std::optional<int32_t> n = ParseWholeNumber(text.substr(3));
        if (n && *n >= 1 && *n <= 255 &&
            text.substr(3).find_first_not_of("0123456789") == std::string::npos)
            return ComPort(*n);
        error = BadPortName(text, true);
        return std::nullopt;
    }
    if (LooksLikeUrl(text)) {
        PortUrlProblem problem = PortUrlProblem::None;
        if (!ParsePortUrl(text, &problem)) {
            error = texts::BadPortUrlText(text, problem);
            return std::nullopt;
        }
        return NamedPort{text, text, text, 0};
    }
    if (!IsDevicePathForm(text)) {
        error = BadPortName(text, false);
        return std::nullopt;
    }
    return NamedPort{text, text, RealPath(text), 0};
}

NamedPort ComPort(int32_t comNumber) {
    NamedPort p;
    p.name = "COM" + std::to_string(comNumber);
    p.device = ComDevicePath(comNumber);
    // An empty device or a URL is shown unchanged; only a real path has links to resolve.
    p.shown = p.device.empty() || LooksLikeUrl(p.device) ? p.device : RealPath(p.device);
    p.comNumber = comNumber;
    return p;
}

bool IsListedSpeed(int64_t bitsPerSecond) {
    for (int64_t s : kSpeeds)
        if (s == bitsPerSecond)
            return true;
    return false;
}

std::string ListedSpeedsText() {
    std::string out;
    for (int64_t s : kSpeeds)
        out += (out.empty() ? "" : ", ") + std::to_string(s);
    return out;
}

std::string PortOpenFailureReason(const PortOpenFailure& failure, const NamedPort& port) {
    const std::string& devicePath = port.shown;
    // The window's reasons; a terminal user is also told how to get the right.
    if (!devicePath.empty() && failure.error == PortOpenError::NoPermission)
        return NoPermissionText(devicePath);
    // With no device there is no path to report, so the text rests on the COM number and no holder
    // is looked up.
    if (devicePath.empty())
        return texts::PortOpenFailureText(failure, devicePath, port.comNumber);
    return BusyText(failure, devicePath, port.comNumber);
}

}  // namespace brandwick::cli
