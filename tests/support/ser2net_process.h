#pragma once
// Runs Debian's ser2net for a test or a benchmark: its own YAML configuration in the test's
// folder, listening on 127.0.0.1 only, on free ports. Each device (the simulated instrument's
// pseudo-terminal) gets an RFC 2217 port and a raw TCP port. chardelay is off, so that ser2net
// hands a reply on as soon as it has it instead of waiting for more characters.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace brandwick::testing {

class Ser2netProcess {
  public:
    struct Entry {
        std::string device;
        uint16_t rfc2217 = 0;
        uint16_t raw = 0;
        std::string Rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217); }
        std::string RawUrl() const { return "tcp://127.0.0.1:" + std::to_string(raw); }
    };

    static constexpr const char* kExe = "/usr/sbin/ser2net";

    static bool Installed() { return ::access(kExe, X_OK) == 0; }

    // A port nobody listens on now (bound once, then let go).
    static uint16_t FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }

    Ser2netProcess() = default;
    ~Ser2netProcess() { Stop(); }
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // Writes the configuration into `folder` and starts ser2net; true once it listens on every
    // port (a hang guard of 10 s, not a timing).
    bool Start(const std::string& folder, const std::vector<std::string>& devices) {
        entries.clear();
        std::ostringstream yaml;
        yaml << "%YAML 1.1\n---\n";
        for (size_t i = 0; i < devices.size(); ++i) {
            Entry e{devices[i], FreePort(), FreePort()};
            for (const auto& [name, accepter, port] :
                 {std::tuple{"rfc2217", "telnet(rfc2217),tcp", e.rfc2217},
                  std::tuple{"raw", "tcp", e.raw}}) {
                yaml << "connection: &" << name << i << "\n"
                     << "    accepter: " << accepter << ",127.0.0.1," << port << "\n"
                     << "    connector: serialdev," << e.device << ",9600n81,local\n"
                     << "    options:\n"
                     << "      chardelay: false\n";
            }
            entries.push_back(e);
        }
        const std::string config = folder + "/ser2net.yaml";
        std::ofstream(config) << yaml.str();
        log = folder + "/ser2net.log";
        const std::string pidFile = folder + "/ser2net.pid";
        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            // Not detached, no UUCP lock files, its own PID file.
            ::execl(kExe, kExe, "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            bool all = true;
            for (const Entry& e : entries)
                all = all && Listening(e.rfc2217) && Listening(e.raw);
            if (all)
                return true;
            if (!Running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Signal(int signo) {
        if (pid_ > 0)
            ::kill(pid_, signo);
    }

    void Stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    bool Running() {
        if (pid_ <= 0)
            return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Waits until ser2net holds `device` no more: it closes a device some time after its client
    // went, and a connection to the device's other port, or an open of the device itself, fails
    // until then. A hang guard of 10 s, not a timing.
    bool WaitReleased(const std::string& device) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Holds(device)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::vector<Entry> entries;
    std::string log;

  private:
    // Whether 127.0.0.1:port is in the LISTEN state, read from the kernel's table rather than
    // connecting (a connection would make ser2net open the device).
    static bool Listening(uint16_t port) {
        std::ifstream table("/proc/net/tcp");
        char want[32];
        std::snprintf(want, sizeof want, "0100007F:%04X", port);
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local == want && state == "0A")
                return true;
        }
        return false;
    }

    // Whether one of ser2net's descriptors is open on the device.
    bool Holds(const std::string& device) const {
        if (pid_ <= 0)
            return false;
        std::error_code ec;
        const std::filesystem::path fds = "/proc/" + std::to_string(pid_) + "/fd";
        for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code linkEc;
            if (std::filesystem::read_symlink(it->path(), linkEc) == device)
                return true;
        }
        return false;
    }

    pid_t pid_ = -1;
};

}  // namespace brandwick::testing
