// Windows: the COM numbers from the system's serial-port map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// which wine fills too), the descriptions from the setup API's ports class. Wine lists its mapped
// ports in the map but has no setup API entry for them: such a port has no description.
#include <windows.h>
// windows.h first: the setup API headers rely on its types.
#include <initguid.h>
// initguid.h before these two, so that the GUID and property keys are defined here.
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ports/port_facts.h"
#include "ports/port_list.h"
#include "ports/port_text.h"
#include "text/utf16.h"

namespace brandwick {

namespace {

// Owner of one open registry key. SetupDiOpenDevRegKey fails with INVALID_HANDLE_VALUE, the
// registry calls leave null: neither is a key.
class UniqueKey {
  public:
    UniqueKey() = default;
    explicit UniqueKey(HKEY key) : key_(key) {}
    ~UniqueKey() { Reset(); }
    UniqueKey(UniqueKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    UniqueKey& operator=(UniqueKey&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.key_, nullptr));
        }
        return *this;
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;

    HKEY Get() const { return key_; }
    bool Valid() const {
        return key_ != nullptr && key_ != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    void Reset(HKEY key = nullptr) {
        if (Valid()) {
            ::RegCloseKey(key_);
        }
        key_ = key;
    }

  private:
    HKEY key_ = nullptr;
};

// Owner of one setup API device list.
class UniqueDeviceList {
  public:
    explicit UniqueDeviceList(HDEVINFO list) : list_(list) {}
    ~UniqueDeviceList() {
        if (Valid()) {
            ::SetupDiDestroyDeviceInfoList(list_);
        }
    }
    UniqueDeviceList(const UniqueDeviceList&) = delete;
    UniqueDeviceList& operator=(const UniqueDeviceList&) = delete;

    HDEVINFO Get() const { return list_; }
    bool Valid() const { return list_ != INVALID_HANDLE_VALUE && list_ != nullptr; }

  private:
    HDEVINFO list_ = INVALID_HANDLE_VALUE;
};

// A text the system gave as `bytes` bytes of UTF-16, up to its first NUL (the stored length may
// or may not count one, and a value may hold several).
std::string Utf8FromWideBytes(const std::vector<wchar_t>& buffer, DWORD bytes) {
    const size_t units = std::min<size_t>(bytes / sizeof(wchar_t), buffer.size());
    const auto end =
        std::find(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(units), L'\0');
    // wchar_t holds UTF-16 on Windows: copied unit by unit.
    return Utf8FromUtf16(std::u16string(buffer.begin(), end));
}

// Sizes asked for again when a value grew between the size query and the read; a key that
// keeps changing is given up after this many tries.
constexpr int kReadTries = 4;

// The COM numbers the system's serial-port map names: each value's data is the port's name
// ("COM3"); the value names are the drivers' device names and tell nothing.
std::vector<int32_t> MappedComNumbers() {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &opened) != ERROR_SUCCESS) {
        return {};  // no serial port at all: the system does not make the key
    }
    const UniqueKey key(opened);
    DWORD nameChars = 0;
    DWORD dataBytes = 0;
    auto askSizes = [&] {
        DWORD maxName = 0;
        DWORD maxData = 0;
        if (::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &maxName, &maxData, nullptr, nullptr) == ERROR_SUCCESS) {
            nameChars = std::max(nameChars, maxName + 1);  // the count leaves out the NUL
            dataBytes = std::max<DWORD>(dataBytes, maxData + sizeof(wchar_t));
        }
    };
    askSizes();
    std::vector<int32_t> numbers;
    int tries = 0;
    for (DWORD index = 0;;) {
        std::vector<wchar_t> name(nameChars + 1);
        std::vector<wchar_t> data(dataBytes / sizeof(wchar_t) + 1);
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LONG result =
            ::RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &dataLength);
        if (result == ERROR_MORE_DATA && ++tries < kReadTries) {
            // A value grew since the sizes were asked for: ask again, and at least double.
            nameChars = std::max<DWORD>(nameChars * 2, 64);
            dataBytes = std::max(dataBytes * 2, dataLength + static_cast<DWORD>(sizeof(wchar_t)));
            askSizes();
            continue;
        }
        tries = 0;
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            if (const auto n = ComNameNumber(Utf8FromWideBytes(data, dataLength))) {
                numbers.push_back(*n);
            }
        } else if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
            break;
        }
        ++index;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// A string value of the device's own registry key (REG_SZ), nullopt when it has none.
std::optional<std::string> DeviceKeyText(HKEY key, const wchar_t* valueName) {
    for (int tries = 0; tries < kReadTries; ++tries) {
        DWORD bytes = 0;
        if (::RegGetValueW(key, nullptr, valueName, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1);
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LONG result =
            ::RegGetValueW(key, nullptr, valueName, RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
        if (result == ERROR_SUCCESS) {
            return Utf8FromWideBytes(text, bytes);
        }
        if (result != ERROR_MORE_DATA) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A string registry property of the device (SPDRP_*), nullopt when it has none.
std::optional<std::string> DeviceRegistryText(HDEVINFO list, SP_DEVINFO_DATA& device,
                                              DWORD property) {
    for (int tries = 0; tries < kReadTries; ++tries) {
        DWORD bytes = 0;
        ::SetupDiGetDeviceRegistryPropertyW(list, &device, property, nullptr, nullptr, 0, &bytes);
        if (bytes == 0) {
            return std::nullopt;
        }
        std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1);
        DWORD type = 0;
        if (::SetupDiGetDeviceRegistryPropertyW(
                list, &device, property, &type, reinterpret_cast<BYTE*>(text.data()),
                static_cast<DWORD>(text.size() * sizeof(wchar_t)), &bytes)) {
            if (type != REG_SZ) {
                return std::nullopt;
            }
            return Utf8FromWideBytes(text, bytes);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A string property of the device by its key (DEVPKEY_*), nullopt when it has none.
std::optional<std::string> DevicePropertyText(HDEVINFO list, SP_DEVINFO_DATA& device,
                                              const DEVPROPKEY& key) {
    for (int tries = 0; tries < kReadTries; ++tries) {
        DEVPROPTYPE type = 0;
        DWORD bytes = 0;
        ::SetupDiGetDevicePropertyW(list, &device, &key, &type, nullptr, 0, &bytes, 0);
        if (bytes == 0 || type != DEVPROP_TYPE_STRING) {
            return std::nullopt;
        }
        std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1);
        if (::SetupDiGetDevicePropertyW(
                list, &device, &key, &type, reinterpret_cast<BYTE*>(text.data()),
                static_cast<DWORD>(text.size() * sizeof(wchar_t)), &bytes, 0)) {
            return Utf8FromWideBytes(text, bytes);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
    return LowerCaseAscii(a) == LowerCaseAscii(b);
}

// The bus that enumerated the device: the first part of its instance ID ("USB\VID_10C4&..."). Read
// from the ID rather than SPDRP_ENUMERATOR_NAME, which wine does not give.
std::string DeviceEnumerator(HDEVINFO list, SP_DEVINFO_DATA& device) {
    DWORD chars = 0;
    ::SetupDiGetDeviceInstanceIdW(list, &device, nullptr, 0, &chars);
    if (chars == 0) {
        return "";
    }
    std::vector<wchar_t> id(chars + 1);
    if (!::SetupDiGetDeviceInstanceIdW(list, &device, id.data(), static_cast<DWORD>(id.size()),
                                       nullptr)) {
        return "";
    }
    const std::string text = Utf8FromWideBytes(id, static_cast<DWORD>(id.size() * sizeof(wchar_t)));
    return text.substr(0, text.find('\\'));
}

// What Linux gives for the same device: a USB device's product string (the description its bus
// reported), with the CP210x rule for devices driven by the Silicon Labs driver; otherwise, and
// for a USB device without one, the description the driver's setup file gave.
std::string DeviceDescription(HDEVINFO list, SP_DEVINFO_DATA& device) {
    const bool usb = SameAsciiText(DeviceEnumerator(list, device), "USB");
    const std::optional<std::string> product =
        usb ? DevicePropertyText(list, device, DEVPKEY_Device_BusReportedDeviceDesc) : std::nullopt;
    const bool cp210xDriver =
        usb &&
        SameAsciiText(DeviceRegistryText(list, device, SPDRP_SERVICE).value_or(""), "silabser");
    std::string description = UsbProductDescription(product, cp210xDriver);
    if (description.empty()) {
        description = DeviceRegistryText(list, device, SPDRP_DEVICEDESC).value_or("");
    }
    return description;
}

}  // namespace

std::vector<PresentPort> PresentComPorts(const ComRoots&) {
    std::vector<PresentPort> ports;
    for (const int32_t n : MappedComNumbers()) {
        ports.push_back({n, "COM" + std::to_string(n), false});
    }
    return ports;
}

std::string PortDescription(const PresentPort& port, const ComRoots&) {
    const UniqueDeviceList list(
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT));
    if (!list.Valid()) {
        return "";
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(list.Get(), index, &device); ++index) {
        const UniqueKey key(
            ::SetupDiOpenDevRegKey(list.Get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
        if (!key.Valid()) {
            continue;
        }
        const auto name = DeviceKeyText(key.Get(), L"PortName");
        if (name && ComNameNumber(*name) == port.comNumber) {
            return DeviceDescription(list.Get(), device);
        }
    }
    return "";  // in the map but not in the ports class (as every port under wine)
}

}  // namespace brandwick
