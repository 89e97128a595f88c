// The ports as Windows tells them, under wine: the simulated instrument on a pseudo-terminal
// mapped as a wine COM port (tools/wine-serial-test.sh names its number in BRANDWICK_SIM_COM),
// and values planted in the serial-port map, which wine lets any program write.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ports/port_discovery.h"
#include "ports/port_facts.h"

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
        numbers.push_back(port.ComNumber);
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

TEST(WindowsPorts, ListsTheMappedSimulatedPortByItsComName) {
    const int com = SimCom();
    if (com == 0)
        GTEST_SKIP() << "no simulated instrument (BRANDWICK_SIM_COM)";
    const auto ports = PresentComPorts(ComRoots::Default());
    const std::string name = "COM" + std::to_string(com);
    bool found = false;
    for (const auto& port : ports) {
        EXPECT_EQ(port.Node, "COM" + std::to_string(port.ComNumber));
        EXPECT_FALSE(port.FromPortFolder);
        found = found || port.ComNumber == com;
    }
    EXPECT_TRUE(found) << name << " is not among the present ports";
    const auto numbers = Numbers(ports);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_LT(numbers[i - 1], numbers[i]) << "ports out of order or twice";

    PortList list;
    ScanComPorts(ComRoots::Default(), list);
    bool listed = false;
    for (int32_t i = 0; i < list.Count; ++i)
        listed = listed || (list.Entries[i].Name == name && list.Entries[i].Number == com);
    EXPECT_TRUE(listed) << name << " is not in the COM list";

    if (UnderWine()) {
        // Wine has no setup API entry for a port it maps: no description, so no USB list entry.
        EXPECT_EQ(PortDescription(PresentPort{com, name, false}, ComRoots::Default()), "");
        PortList usb;
        ScanUsbPorts(ComRoots::Default(), usb);
        for (int32_t i = 0; i < usb.Count; ++i)
            EXPECT_NE(usb.Entries[i].Name, name);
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

}  // namespace
}  // namespace brandwick
