#pragma once
// A fake device tree under a fresh temporary folder: sysfs (class/tty, devices, drivers), /dev and
// the port folder, laid out the way the kernel and the loader lay out the real ones.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ports/com_device_map.h"

namespace brandwick::testing {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "brandwick-ports-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

inline void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A pseudo-terminal pair whose slave stays openable while this object lives.
class Pty {
  public:
    Pty() {
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        slavePath_ = ::ttyname(slave);
        ::close(slave);
    }
    ~Pty() {
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

  private:
    int master_ = -1;
    std::string slavePath_;
};

class FakeTree {
  public:
    FakeTree() {
        fs::create_directories(Sys() / "class/tty");
        fs::create_directories(Dev());
        fs::create_directories(PortFolder());
    }

    fs::path Root() const { return dir_.Path(); }
    fs::path Sys() const { return Root() / "sys"; }
    fs::path Dev() const { return Root() / "dev"; }
    fs::path ConfigHome() const { return Root() / "config"; }
    fs::path PortFolder() const { return ConfigHome() / "brandwick/ports"; }

    ComRoots Roots() const {
        ComRoots roots;
        roots.devDir = Dev().string();
        roots.sysClassTty = (Sys() / "class/tty").string();
        roots.portFolder = PortFolder().string();
        return roots;
    }

    // /dev/ttyS<k> with the serial core's port type (0: no UART behind the node).
    void AddUart(int k, int type) {
        const std::string name = "ttyS" + std::to_string(k);
        WriteText(Dev() / name, "");
        const fs::path device = Sys() / "devices/platform/serial8250/tty" / name;
        fs::create_directories(device);
        fs::create_directories(Sys() / "class/tty" / name);
        fs::create_symlink(device, Sys() / "class/tty" / name / "device");
        WriteText(Sys() / "class/tty" / name / "type", std::to_string(type) + "\n");
    }

    // A USB serial device (ttyUSB<k> or ttyACM<k>): interface below a USB device that carries
    // `product` (omitted when empty), the tty bound to `driver` (omitted when empty).
    void AddUsbTty(const std::string& name, const std::string& product, const std::string& driver) {
        WriteText(Dev() / name, "");
        const fs::path usbDevice = Sys() / "devices/pci0000:00/usb1" / ("1-" + name);
        fs::create_directories(usbDevice);
        if (!product.empty())
            WriteText(usbDevice / "product", product + "\n");
        const fs::path ttyDevice = usbDevice / ("1-" + name + ":1.0") / name;
        fs::create_directories(ttyDevice);
        if (!driver.empty()) {
            const fs::path drv = Sys() / "bus/usb-serial/drivers" / driver;
            fs::create_directories(drv);
            fs::create_symlink(drv, ttyDevice / "driver");
        }
        fs::create_directories(Sys() / "class/tty" / name);
        fs::create_symlink(ttyDevice, Sys() / "class/tty" / name / "device");
    }

    // Port folder entry COM<n> -> target, with a description line unless it is empty.
    void AddFolderPort(int n, const fs::path& target, const std::string& description = "") {
        fs::create_symlink(target, PortFolder() / ("COM" + std::to_string(n)));
        if (!description.empty())
            WriteText(PortFolder() / ("COM" + std::to_string(n) + ".description"),
                      description + "\n");
    }

    // Port folder entry COM<n>.url holding `url`, with a description line unless it is empty.
    void AddFolderUrl(int n, const std::string& url, const std::string& description = "") {
        WriteText(PortFolder() / ("COM" + std::to_string(n) + ".url"), url + "\n");
        if (!description.empty())
            WriteText(PortFolder() / ("COM" + std::to_string(n) + ".description"),
                      description + "\n");
    }

  private:
    TempDir dir_;
};

}  // namespace brandwick::testing
