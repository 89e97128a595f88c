// The ports as Windows tells them, under wine: the simulated instrument on a pseudo-terminal
// mapped as a wine COM port (tools/wine-serial-test.sh names its number in BRANDWICK_SIM_COM),
// and values planted in the serial-port map and devices in the setup API's ports class, which
// wine lets any program make.
#include <windows.h>
// windows.h first: the setup API headers rely on its types.
#include <initguid.h>
// initguid.h before these two, so that the GUID and property keys are defined here.
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ports/port_discovery.h"
#include "ports/port_facts.h"
#include "ports/port_list.h"

// In setupapi.dll and its import library, but not declared by mingw-w64's setupapi.h.
extern "C" WINSETUPAPI WINBOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO, PSP_DEVINFO_DATA,
                                                                const DEVPROPKEY*, DEVPROPTYPE,
                                                                const BYTE*, DWORD, DWORD);

namespace brandwick {
namespace {

int SimCom() {
    const char* com = std::getenv("BRANDWICK_SIM_COM");
    return com != nullptr ? std::atoi(com) : 0;
}

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<int32_t> Numbers(const std::vector<PresentPort>& ports) {
    std::vector<int32_t> numbers;
    for (const auto& port : ports)
        numbers.push_back(port.comNumber);
    return numbers;
}

// Values written into HKLM\HARDWARE\DEVICEMAP\SERIALCOMM for one test and removed after it.
class PlantedMap {
  public:
    PlantedMap() {
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                            KEY_SET_VALUE, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~PlantedMap() {
        if (key_ == nullptr)
            return;
        for (const auto& name : names_)
            ::RegDeleteValueW(key_, name.c_str());
        ::RegCloseKey(key_);
    }
    PlantedMap(const PlantedMap&) = delete;
    PlantedMap& operator=(const PlantedMap&) = delete;

    bool Writable() const { return key_ != nullptr; }
    // `bytes` as stored, so that a value may lack its NUL or hold text after one.
    bool Plant(const std::wstring& name, DWORD type, const void* data, DWORD bytes) {
        names_.push_back(name);
        return ::RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                bytes) == ERROR_SUCCESS;
    }
    bool PlantText(const std::wstring& name, const std::wstring& text) {
        return Plant(name, REG_SZ, text.c_str(),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

  private:
    HKEY key_ = nullptr;
    std::vector<std::wstring> names_;
};

// Devices registered in the ports class for one test, each with its port name in its device key,
// and removed after it.
class PlantedDevices {
  public:
    PlantedDevices() : list_(::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr)) {}
    ~PlantedDevices() {
        if (list_ == INVALID_HANDLE_VALUE)
            return;
        for (auto& device : devices_)
            ::SetupDiRemoveDevice(list_, &device);
        ::SetupDiDestroyDeviceInfoList(list_);
    }
    PlantedDevices(const PlantedDevices&) = delete;
    PlantedDevices& operator=(const PlantedDevices&) = delete;

    // An empty `product` leaves the bus-reported description out.
    bool Plant(const std::wstring& instanceId, const std::wstring& deviceDescription,
               const std::wstring& service, const std::wstring& product, int com) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (list_ == INVALID_HANDLE_VALUE ||
            !::SetupDiCreateDeviceInfoW(list_, instanceId.c_str(), &GUID_DEVCLASS_PORTS, nullptr,
                                        nullptr, 0, &device))
            return false;
        if (!::SetupDiRegisterDeviceInfo(list_, &device, 0, nullptr, nullptr, nullptr))
            return false;
        devices_.push_back(device);
        auto bytes = [](const std::wstring& text) {
            return static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        };
        auto data = [](const std::wstring& text) {
            return reinterpret_cast<const BYTE*>(text.c_str());
        };
        if (!::SetupDiSetDeviceRegistryPropertyW(list_, &device, SPDRP_DEVICEDESC,
                                                 data(deviceDescription),
                                                 bytes(deviceDescription)) ||
            !::SetupDiSetDeviceRegistryPropertyW(list_, &device, SPDRP_SERVICE, data(service),
                                                 bytes(service)))
            return false;
        if (!product.empty() &&
            !::SetupDiSetDevicePropertyW(list_, &device, &DEVPKEY_Device_BusReportedDeviceDesc,
                                         DEVPROP_TYPE_STRING, data(product), bytes(product), 0))
            return false;
        const HKEY key = ::SetupDiCreateDevRegKeyW(list_, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                                   nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE)
            return false;
        const std::wstring portName = L"COM" + std::to_wstring(com);
        const bool written = ::RegSetValueExW(key, L"PortName", 0, REG_SZ, data(portName),
                                              bytes(portName)) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        return written;
    }

  private:
    HDEVINFO list_;
    std::vector<SP_DEVINFO_DATA> devices_;
};

TEST(WindowsPorts, ListsTheMappedSimulatedPortByItsComName) {
    const int com = SimCom();
    if (com == 0)
        GTEST_SKIP() << "no simulated instrument (BRANDWICK_SIM_COM)";
    const auto ports = PresentComPorts(ComRoots::Default());
    const std::string name = "COM" + std::to_string(com);
    bool found = false;
    for (const auto& port : ports) {
        EXPECT_EQ(port.node, "COM" + std::to_string(port.comNumber));
        EXPECT_FALSE(port.fromPortFolder);
        found = found || port.comNumber == com;
    }
    EXPECT_TRUE(found) << name << " is not among the present ports";
    const auto numbers = Numbers(ports);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_LT(numbers[i - 1], numbers[i]) << "ports out of order or twice";

    PortList list;
    ScanComPorts(ComRoots::Default(), list);
    bool listed = false;
    for (int32_t i = 0; i < list.count; ++i)
        listed = listed || (list.entries[i].name == name && list.entries[i].number == com);
    EXPECT_TRUE(listed) << name << " is not in the COM list";

    if (UnderWine()) {
        // Wine has no setup API entry for a port it maps: no description, so no USB list entry.
        EXPECT_EQ(PortDescription(PresentPort{com, name, false}, ComRoots::Default()), "");
        PortList usb;
        ScanUsbPorts(ComRoots::Default(), usb);
        for (int32_t i = 0; i < usb.count; ++i)
            EXPECT_NE(usb.entries[i].name, name);
    }
}

TEST(WindowsPorts, TakesOnlyComNamesFromTheSerialPortMapEachOnceInOrder) {
    PlantedMap map;
    if (!map.Writable())
        GTEST_SKIP() << "the serial-port map is not writable here (Windows without admin rights)";
    const std::wstring prefix = L"\\Device\\BrandwickTest";
    const wchar_t unterminated[] = L"COM232";  // stored without its NUL
    const wchar_t afterNul[] = L"COM233\0COM9";
    const DWORD number = 234;
    // A value name far longer than any driver's: nothing may be cut to a fixed buffer.
    const std::wstring longName = prefix + std::wstring(2000, L'x');
    ASSERT_TRUE(map.PlantText(prefix + L"Valid", L"COM231"));
    ASSERT_TRUE(map.PlantText(prefix + L"Twice", L"COM231"));
    ASSERT_TRUE(map.PlantText(longName, L"COM235"));
    ASSERT_TRUE(map.Plant(prefix + L"NoNul", REG_SZ, unterminated, 6 * sizeof(wchar_t)));
    ASSERT_TRUE(map.Plant(prefix + L"AfterNul", REG_SZ, afterNul, sizeof afterNul));
    ASSERT_TRUE(map.Plant(prefix + L"Number", REG_DWORD, &number, sizeof number));
    const std::vector<std::wstring> refused = {
        L"COM0",    L"COM256", L"COM0236", L"com237",
        L"COM238 ", L"LPT239", L"",        L"COM" + std::wstring(5000, L'2'),
    };
    for (size_t i = 0; i < refused.size(); ++i)
        ASSERT_TRUE(map.PlantText(prefix + L"Refused" + std::to_wstring(i), refused[i]));

    const auto numbers = Numbers(PresentComPorts(ComRoots::Default()));
    std::vector<int32_t> planted;
    for (const int32_t n : numbers)
        if (n >= 230 && n <= 256)
            planted.push_back(n);
    EXPECT_EQ(planted, (std::vector<int32_t>{231, 232, 233, 235}));
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_LT(numbers[i - 1], numbers[i]) << "ports out of order or twice";
}

// The descriptions Linux gives for the same devices: a USB device's product string, the CP210x
// bridge for the Silicon Labs driver unless the product names the maker's bridge; else the
// device description. Real Windows would need admin rights and would keep phantom devices, so
// this runs under wine only.
TEST(WindowsPorts, DescribesPortsAsLinuxDoesFromThePortsClass) {
    if (!UnderWine())
        GTEST_SKIP() << "plants devices in the ports class: wine only";
    PlantedMap map;
    PlantedDevices devices;
    ASSERT_TRUE(map.Writable());
    const std::string maker(MakerBridgeDescription);
    const std::string cp210x(Cp210xBridgeDescription);
    const std::wstring inf = L"Silicon Labs CP210x USB to UART Bridge";
    struct Case {
        int com;
        std::wstring instanceId;
        std::wstring deviceDescription;
        std::wstring service;
        std::wstring product;  // empty: the bus reported none
        std::string description;
        bool inUsbList;
    };
    const std::vector<Case> cases = {
        {241, L"USB\\VID_10C4&PID_EA60\\BW241", inf, L"silabser",
         L"CP2102N USB to UART Bridge Controller", cp210x, true},
        {242, L"USB\\VID_10C4&PID_EA60\\BW242", inf, L"silabser",
         L"VELTRIX USB to UART Bridge Controller", maker, true},
        {243, L"USB\\VID_10C4&PID_EA60\\BW243", inf, L"silabser", L"", cp210x, true},
        {244, L"USB\\VID_0403&PID_6001\\BW244", L"USB Serial Port", L"FTDIBUS", L"FT232R USB UART",
         "FT232R USB UART", false},
        {245, L"USB\\VID_2341&PID_0043\\BW245", L"USB Serial Device", L"usbser", L"",
         "USB Serial Device", false},
        // Not on USB: the bus's own name for it is no product string.
        {246, L"ACPI\\PNP0501\\BW246", L"Последовательный порт", L"Serial", L"UART 2",
         "Последовательный порт", false},
        // Not on USB although the driver is Silicon Labs': no CP210x rule.
        {247, L"ROOT\\PORTS\\BW247", L"Virtual port", L"silabser", L"", "Virtual port", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(devices.Plant(c.instanceId, c.deviceDescription, c.service, c.product, c.com))
            << "COM" << c.com << ": error " << ::GetLastError();
        ASSERT_TRUE(map.PlantText(L"\\Device\\BrandwickTest" + std::to_wstring(c.com),
                                  L"COM" + std::to_wstring(c.com)));
    }
    // In the map, but the ports class has no device for it.
    ASSERT_TRUE(map.PlantText(L"\\Device\\BrandwickTest248", L"COM248"));

    for (const auto& c : cases)
        EXPECT_EQ(PortDescription(PresentPort{c.com, "COM" + std::to_string(c.com), false},
                                  ComRoots::Default()),
                  c.description)
            << "COM" << c.com;
    EXPECT_EQ(PortDescription(PresentPort{248, "COM248", false}, ComRoots::Default()), "");

    PortList usb;
    ScanUsbPorts(ComRoots::Default(), usb);
    std::vector<std::string> listed;
    for (int32_t i = 0; i < usb.count; ++i)
        listed.push_back(usb.entries[i].name);
    for (const auto& c : cases) {
        const std::string name = "COM" + std::to_string(c.com);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), name), c.inUsbList ? 1 : 0)
            << name << " in the USB list";
    }
}

}  // namespace
}  // namespace brandwick
