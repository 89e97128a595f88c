// The real program: SIGTERM, SIGINT and SIGHUP end the run as closing the window does, so the
// settings are saved on the way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "settings/settings_file.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

// Waits for the program to end until `deadline`; kills it (and says false) when it has not.
bool EndsBy(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() < deadline) {
        done = ::waitpid(pid, &status, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done != 0)
        return true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

namespace fs = std::filesystem;

// Whether the process has a handler for the signal (its caught-signal mask in /proc).
bool Catches(pid_t pid, int signo) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0)
            continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signo - 1)) & 1u;
    }
    return false;
}

class ProgramRunTest : public ::testing::TestWithParam<int> {};

TEST_P(ProgramRunTest, SignalEndsTheRunAndTheSettingsAreSaved) {
    TempFolder folder;
    // The program runs from a folder of its own; its settings file lives in the user's settings
    // folder under XDG_CONFIG_HOME, which the child inherits.
    const std::string exe = folder.ExeFolder() + "/brandwick";
    fs::copy_file(BRANDWICK_EXE_PATH, exe);
    const std::string settingsFolder = folder.Path() + "/config/brandwick";
    {
        // A speed outside the list makes the program rewrite the whole file at the end, with
        // the port then in use: none found (0) with automatic detection on.
        SettingsFile settings(exe, settingsFolder);
    }
    const std::string cfg = settingsFolder + "/Brandwick_1_4.cfg";
    {
        std::fstream file(cfg, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(123);
        file.write("7         ", 10);
        file.seekp(224);
        file.write("12345     ", 10);
    }

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Catches(pid, GetParam()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Catches(pid, GetParam())) {
        // No handler: the program must not outlive the test.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the program does not catch signal " << GetParam();
    }
    ::kill(pid, GetParam());

    int status = -1;
    if (!EndsBy(pid, deadline, status)) {
        FAIL() << "the program did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::vector<uint8_t> file = ReadFileBytes(cfg);
    ASSERT_EQ(file.size(), 1024u);
    EXPECT_EQ(std::string(file.begin() + 123, file.begin() + 134), "0          ");
    EXPECT_EQ(std::string(file.begin() + 224, file.begin() + 238), "9600          ");
    EXPECT_FALSE(fs::exists(folder.ExeFolder() + "/Brandwick_1_4.cfg"));
}

// "--trace FILE" reaches the window program: the file is there from the start on.
TEST(ProgramTraceTest, TraceOptionCreatesTheFile) {
    TempFolder folder;
    const std::string exe = folder.ExeFolder() + "/brandwick";
    fs::copy_file(BRANDWICK_EXE_PATH, exe);
    const std::string trace = folder.Path() + "/trace.txt";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        ::execl(exe.c_str(), exe.c_str(), "--trace", trace.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Catches(pid, SIGTERM) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool started = Catches(pid, SIGTERM);
    ::kill(pid, started ? SIGTERM : SIGKILL);
    int status = -1;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(fs::exists(trace));
}

// A trace that cannot be opened stops the start with a box; a termination signal still ends the
// program, as it would the window: a session that ends does not wait for a click.
TEST(ProgramTraceTest, UnwritableTraceShowsItsBoxAndSigtermStillEndsTheProgram) {
    TempFolder folder;
    const std::string exe = folder.ExeFolder() + "/brandwick";
    fs::copy_file(BRANDWICK_EXE_PATH, exe);
    const std::string trace = folder.Path() + "/no-folder/trace.txt";
    const std::string err = folder.Path() + "/stderr";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::execl(exe.c_str(), exe.c_str(), "--trace", trace.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string told = "Не удалось открыть файл трассировки " + trace;
    auto errText = [&err] {
        std::ifstream f(err);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    // Hang guards, not timings: the box is up once its text is on standard error.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (errText().find(told) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(errText().find(told), std::string::npos) << errText();
    ::kill(pid, SIGTERM);
    int status = -1;
    if (!EndsBy(pid, deadline, status)) {
        FAIL() << "the box kept the program after SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramRunTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             switch (info.param) {
                                 case SIGTERM:
                                     return std::string("Sigterm");
                                 case SIGINT:
                                     return std::string("Sigint");
                                 default:
                                     return std::string("Sighup");
                             }
                         });

}  // namespace
}  // namespace brandwick::testing
