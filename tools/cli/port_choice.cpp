#include "port_choice.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ports/port_discovery.h"
#include "ports/port_facts.h"
#include "ports/port_list.h"
#include "ports/port_text.h"
#include "serial/com_device_map.h"
#include "serial/serial_port.h"
#include "serial/uucp_lock.h"
#include "text/texts.h"

namespace brandwick::cli {

std::string NoPermissionText(const std::string& shown);

namespace {

// The window's speed list.
constexpr std::array<int64_t, 7> kSpeeds = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string out = real != nullptr ? real : path;
    ::free(real);
    return out;
}

// The number PortFromArgument gave a device path in a private port folder: no COM name the
// operator knows, so texts name its device instead.
int32_t privateComNumber = 0;

// What the operator's texts call COM n: its number, or 0 for a number of this run only.
int32_t ShownComNumber(int32_t comNumber) {
    return comNumber == privateComNumber ? 0 : comNumber;
}

// A busy port's text, naming the lock's holder when it is known.
std::string BusyText(const PortOpenFailure& failure, const std::string& node, int32_t comNumber) {
    return texts::PortOpenFailureText(failure, node, ShownComNumber(comNumber),
                                      ProcessName(failure.holder));
}

std::string ProblemOf(const std::string& node, int32_t comNumber) {
    if (node.empty() || !std::filesystem::exists(node))
        return texts::PortMissingText(node);
    if (::access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return NoPermissionText(node);
    // The lock is only looked at: a FIFO at its name must not hold the list up.
    pid_t holder = 0;
    if (const int busy = PeekLock(DefaultLockFolder(), node, &holder); busy != 0)
        return BusyText(PortOpenFailureFromErrno(busy, holder), node, comNumber);
    return "";
}

}  // namespace

std::vector<PortFacts> ListPorts() {
    const ComRoots roots = ComRoots::Default();
    const int32_t chosen = AutoDetectedPort();
    std::vector<PortFacts> out;
    for (const PresentPort& p : PresentComPorts(roots)) {
        PortFacts f;
        f.comNumber = p.ComNumber;
        f.device = RealPath(p.Node);
        f.description = PortDescription(p, roots);
        f.recognisedBridge =
            !f.description.empty() &&
            IsRecognisedBridge(f.description + " (COM" + std::to_string(p.ComNumber) + ")");
        f.autoChoice = f.comNumber == chosen;
        f.problem = ProblemOf(f.device, f.comNumber);
        out.push_back(std::move(f));
    }
    std::stable_sort(out.begin(), out.end(), [](const PortFacts& a, const PortFacts& b) {
        return a.comNumber < b.comNumber;
    });
    return out;
}

int32_t AutoDetectedPort() {
    PortList usb;
    ScanUsbPorts(ComRoots::Default(), usb);
    if (usb.Count == 0)
        return 0;
    return AbsNumberFromText(usb.Entries[0].Name);
}

std::string PortNameProblem(const std::string& text) {
    if (!text.empty() && text[0] == '/')
        return "";
    if (text.size() > 3 && (text.rfind("COM", 0) == 0 || text.rfind("com", 0) == 0)) {
        const std::string digits = text.substr(3);
        const std::optional<int32_t> n = ParseWholeNumber(digits);
        if (digits.find_first_not_of("0123456789") == std::string::npos && n && *n >= 1 &&
            *n <= 255)
            return "";
    }
    return texts::BadPortNameText(text);
}

int32_t PortFromArgument(const std::string& text, const std::string& scratchFolder,
                         std::string& error) {
    if (text.size() > 3 && (text.rfind("COM", 0) == 0 || text.rfind("com", 0) == 0)) {
        const std::optional<int32_t> n = ParseWholeNumber(text.substr(3));
        if (n && *n >= 1 && *n <= 255 &&
            text.substr(3).find_first_not_of("0123456789") == std::string::npos)
            return *n;
        error = texts::BadComNumberText(text);
        return 0;
    }
    if (text.empty() || text[0] != '/') {
        error = texts::BadPortPathText(text);
        return 0;
    }
    const std::string node = RealPath(text);
    // A number the port folder or the fixed ranges already give this device.
    for (const PresentPort& p : PresentComPorts(ComRoots::Default())) {
        if (RealPath(p.Node) == node)
            return p.ComNumber;
    }
    if (!std::filesystem::exists(node)) {
        error = texts::PortMissingText(text);
        return 0;
    }
    // Any other device: a private port folder of this run only.
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::path(scratchFolder) / "brandwick" / "ports";
    std::filesystem::create_directories(folder, ec);
    std::filesystem::create_symlink(node, folder / "COM1", ec);
    if (ec) {
        error = texts::PortCannotOpenText(text, ec.message());
        return 0;
    }
    ::setenv("XDG_CONFIG_HOME", scratchFolder.c_str(), 1);
    privateComNumber = 1;
    return 1;
}

std::string DevicePathOf(int32_t comNumber) {
    const std::string path = ComDevicePath(comNumber);
    return path.empty() ? path : RealPath(path);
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

std::string NoPermissionText(const std::string& shown) {
    return texts::PortNoPermissionAdviceText(shown);
}

std::string PortOpenFailureReason(const PortOpenFailure& failure, int32_t comNumber) {
    const std::string devicePath = comNumber > 0 ? DevicePathOf(comNumber) : std::string();
    // The window's reasons; a terminal user is also told how to get the right.
    if (!devicePath.empty() && failure.error == PortOpenError::NoPermission)
        return NoPermissionText(devicePath);
    if (devicePath.empty())
        return texts::PortOpenFailureText(failure, devicePath, comNumber);
    return BusyText(failure, devicePath, comNumber);
}

}  // namespace brandwick::cli
