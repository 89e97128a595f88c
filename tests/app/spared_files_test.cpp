// The window spares the firmware file and the operator's terminal as the command line does: a
// trace or history that names the firmware file is refused at the start and stops when such a
// file is opened later; a trace that takes no line or whose FIFO nobody reads stops the start
// with its box (which a termination signal closes); wrong options are usage errors; an
// instrument's control bytes show as U+FFFD.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QPushButton>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "text/texts.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

std::string TextOf(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The window program with these arguments, standard error into a file; SIGKILLed at the end if
// it still runs.
class WindowProgram {
  public:
    WindowProgram(const TempFolder& folder, const std::vector<std::string>& args)
        : err_(folder.Path() + "/stderr") {
        const int fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::dup2(fd, STDERR_FILENO);
            std::vector<std::string> all = {BRANDWICK_EXE_PATH};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fd);
    }
    ~WindowProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string Err() const { return TextOf(err_); }
    // Hang guards, not timings.
    bool Tells(const std::string& part) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Err().find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Err().find(part) != std::string::npos;
    }
    // The exit status once the program has ended; -1 when it still ran after 20 s.
    int EndStatus() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void Signal(int signo) { ::kill(pid_, signo); }

  private:
    std::string err_;
    pid_t pid_ = -1;
};

TEST(StartupArguments, WrongOptionsAreUsageProblems) {
    const struct {
        const char* what;
        std::vector<const char*> args;
        std::string problem;
    } cases[] = {
        {"an unknown option", {"--verbose", "a.hex"}, "неизвестный параметр --verbose"},
        {"a single dash", {"-", "a.hex"}, "неизвестный параметр -"},
        {"--trace without its file", {"a.hex", "--trace"}, texts::kTraceNeedsFile},
        {"--trace= empty", {"--trace=", "a.hex"}, texts::kTraceNeedsFile},
        {"--log without its file", {"--log"}, texts::kLogNeedsFile},
        {"the first problem is told", {"--x", "--trace"}, "неизвестный параметр --x"},
        {"the options are good", {"--trace", "-", "--log=h.jsonl", "a.hex"}, ""},
        {"an option after --", {"--", "--verbose"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> argv = {"brandwick"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ParseStartupArguments(static_cast<int>(argv.size()), argv.data()).problem,
                  c.problem);
    }
}

// The real program: a wrong option ends it at once with its usage on standard error, exit 2.
TEST(WindowProgramOptions, WrongOptionsEndTheProgramWithItsUsage) {
    TempFolder folder;
    const std::vector<std::vector<std::string>> cases = {
        {"--verbose"}, {"--trace"}, {"--log="}, {"-x", "fw.hex"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        WindowProgram program(folder, args);
        const int status = program.EndStatus();
        ASSERT_NE(status, -1) << "the window ran on";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(program.Err().find(texts::kWindowUsage), std::string::npos) << program.Err();
    }
}

// A trace or history that names the firmware file to open (by any name), a trace that takes no
// line or whose FIFO nobody reads: the start stops with the box that says why, nothing is
// written, and SIGTERM still ends the program.
TEST(WindowProgramStart, ATraceOrHistoryThatWouldDestroyOrBlockStopsTheStart) {
    TempFolder folder;
    const std::string hex = folder.Path() + "/fw.hex";
    const std::string bin = folder.Path() + "/fw.bin";
    WriteFile(hex, IntelHexText(TestImage(4096)));
    WriteFile(bin, std::string(4096, 'b'));
    const std::string hard = folder.Path() + "/hard.txt";
    ASSERT_EQ(::link(hex.c_str(), hard.c_str()), 0);
    const std::string fifo = folder.Path() + "/trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string hexText = TextOf(hex);
    const std::string binText = TextOf(bin);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"trace into the firmware file", {"--trace", hex, hex}, "это файл прошивки " + hex},
        {"trace into a hard link of it", {"--trace=" + hard, hex}, "это файл прошивки " + hex},
        {"history into the firmware file", {"--log", bin, bin}, "это файл прошивки " + bin},
        {"trace into a FIFO nobody reads",
         {"--trace", fifo},
         texts::TraceCannotOpenText(fifo, texts::kFifoWithoutReader)},
        {"trace into a file that takes no line",
         {"--trace", "/dev/full"},
         "Не удалось записать трассировку в /dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowProgram program(folder, c.args);
        EXPECT_TRUE(program.Tells(c.told)) << program.Err();
        program.Signal(SIGTERM);
        const int status = program.EndStatus();
        EXPECT_NE(status, -1) << "SIGTERM did not end the program";
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(TextOf(hex), hexText);
        EXPECT_EQ(TextOf(bin), binText);
    }
}

class SparedFilesTest : public WindowTest {};

// A firmware file opened later that is the trace's or the history's file: the box says so, and
// from then on neither the trace nor a write's history line goes into it.
TEST_F(SparedFilesTest, AFirmwareFileOpenedLaterIsNotWrittenByTheTraceOrTheHistory) {
    struct Case {
        const char* what;
        bool trace;  // otherwise the history
    };
    for (const Case& c : {Case{"the trace's file", true}, Case{"the history's file", false}}) {
        SCOPED_TRACE(c.what);
        const std::string file = folder_.Path() + (c.trace ? "/trace.bin" : "/history.bin");
        tracePath_ = c.trace ? file : std::string();
        historyPath_ = c.trace ? std::string() : file;
        if (!c.trace) {
            WriteFile(file, std::string(4096, 'h'));
        }
        StartWithSim({"--start=boot"});
        ASSERT_TRUE(PortsSettled());
        errorBoxes_.clear();
        OpenProgramFile(file);
        ASSERT_TRUE(App().ProgramImage().Loaded());
        const std::string told = c.trace ? texts::TraceStoppedForFirmwareText(file)
                                         : texts::HistorySparedForFirmwareText(file);
        std::vector<std::string> boxes;
        for (const ErrorBox& box : errorBoxes_)
            boxes.push_back(box.text);
        EXPECT_EQ(boxes, std::vector<std::string>{told});
        const std::string opened = TextOf(file);
        ASSERT_TRUE(PollIntoBootloader());
        ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
        RunWrite();
        StopWindow();
        sim_.reset();
        // Sizes first: a file that grew would fill the failure with its bytes.
        EXPECT_EQ(TextOf(file).size(), opened.size());
        EXPECT_TRUE(TextOf(file) == opened);
    }
}

// An instrument's version with an escape sequence and a bell: the label shows U+FFFD for each.
TEST_F(SparedFilesTest, ControlBytesOfAVersionShowAsReplacementCharacters) {
    StartWithSim({"--start=boot", "--boot-version=\x1b[2J1.2\a"});
    ASSERT_TRUE(PollIntoBootloader());
    EXPECT_EQ(Caption(Control::BootloaderVersion), " \xEF\xBF\xBD[2J1.2\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brandwick::testing
