#pragma once
// Runs the simulated instrument executable for a test: its port folder lies under the test's
// own XDG_CONFIG_HOME, and the "COM<n> <device>" line it prints at start is read back.
// The executable's path comes from the test target (e.g. a compile definition set to
// $<TARGET_FILE:instrument-sim>).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace brandwick::testing {

class SimProcess {
  public:
    SimProcess() = default;
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts exe with args and XDG_CONFIG_HOME=configHome; true once its first line came.
    bool Start(const std::string& exe, const std::vector<std::string>& args,
               const std::string& configHome) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(exe.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        stdout_ = out[0];
        // Read the first line (a hang guard only: the simulator prints it before anything).
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (read(stdout_, &c, 1) != 1)
                break;
            line.push_back(c);
        }
        firstLine = line;
        const size_t sp = line.find(' ');
        if (line.rfind("COM", 0) != 0 || sp == std::string::npos)
            return false;
        comNumber = std::stoi(line.substr(3, sp - 3));
        devicePath = line.substr(sp + 1, line.find('\n') - sp - 1);
        return true;
    }

    // SIGTERM and wait; returns the exit status (or -1).
    int Stop() {
        if (pid_ <= 0)
            return exitStatus_;
        kill(pid_, SIGTERM);
        return Wait();
    }

    // Waits for the process to end by itself; returns its exit status (or -1).
    int Wait() {
        if (pid_ <= 0)
            return exitStatus_;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (stdout_ >= 0)
            close(stdout_);
        stdout_ = -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus_;
    }

    bool Running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        return true;
    }

    std::string firstLine;
    int comNumber = 0;
    std::string devicePath;

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int exitStatus_ = -1;
};

}  // namespace brandwick::testing
