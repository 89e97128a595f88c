// brandwick-cli against a port another process holds (the holder named by its PID and name), and
// the line that tells where poll and write leave the instrument.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "serial/uucp_lock.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

constexpr const char* kFastTimeout = "300";

// Another program holding a port: a child process under its own name takes the lock as any
// serial program would, and keeps it until this object goes.
class LockHolder {
  public:
    LockHolder(const std::string& folder, const std::string& device, const char* name) {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, name);
            ::close(ready[0]);
            ::close(hold[1]);
            UucpLock lock;
            const char taken = lock.Take(folder, device) == 0 && lock.Held() ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1)
                ::_exit(1);
            char byte = 0;
            while (::read(hold[0], &byte, 1) > 0) {
            }
            lock.Release();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char taken = 0;
        taken_ = pid_ > 0 && ::read(ready[0], &taken, 1) == 1 && taken == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(hold_);  // the child lets go at the end of its pipe
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Taken() const { return taken_; }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool taken_ = false;
};

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The list, a poll and a write on a busy port name the holder; a port named by its COM number
// is called so, a device path that has none keeps its path.
TEST(CliBusyPort, TheHolderIsNamedByItsProgramAndPid) {
    const std::string folder = DefaultLockFolder();
    if (folder.empty() || ::access(folder.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable lock folder";
    TempDir dir;
    TempDir elsewhere;  // a home without the simulator's port folder
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--com=45"}, dir.Path().string())) << sim.firstLine;
    LockHolder holder(folder, sim.devicePath, "lockholder");
    ASSERT_TRUE(holder.Taken());
    const std::string pid = "(PID " + std::to_string(holder.Pid()) + ")";
    const std::string byCom = "Порт COM45 занят программой lockholder " + pid;
    const std::string byPath = "Порт " + sim.devicePath + " занят программой lockholder " + pid;
    const std::string image = WriteImage(dir, "fw.bin", 256);
    struct Case {
        const char* what;
        std::string home;
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // in standard output
        std::string err;  // in standard error
    };
    const std::vector<Case> cases = {
        {"ports", dir.Path().string(), {"ports"}, 0, "        " + byCom + "\n", ""},
        {"ports --json",
         dir.Path().string(),
         {"ports", "--json"},
         0,
         "\"problem\":\"" + byCom + "\"",
         ""},
        {"poll by COM name",
         dir.Path().string(),
         {"poll", "--port", "COM45", "--timeout-ms", kFastTimeout},
         3,
         "",
         byCom + "\n"},
        {"write by COM name",
         dir.Path().string(),
         {"write", image, "--port", "COM45", "--timeout-ms", kFastTimeout},
         3,
         "",
         byCom + "\n"},
        {"poll --json",
         dir.Path().string(),
         {"poll", "--json", "--port", "COM45", "--timeout-ms", kFastTimeout},
         3,
         "\"message\":\"" + byCom + "\"",
         byCom + "\n"},
        {"poll by a path without a COM number",
         elsewhere.Path().string(),
         {"poll", "--port", sim.devicePath, "--timeout-ms", kFastTimeout},
         3,
         "",
         byPath + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult r = RunCli(c.home, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Has(r.out, c.out)) << r.out;
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
        EXPECT_FALSE(Has(r.out + r.err, "другой программой")) << r.out << r.err;
    }
}

// After a poll, and after a write not told to start the application, one line on standard error
// says that the instrument stays in its bootloader and how to start the application; the command
// it gives does so. Where the instrument runs its application, or the write did not complete,
// no such line.
TEST(CliLeftInBootloader, PollAndWriteSayHowToStartTheApplication) {
    TempDir dir;
    const std::string image = WriteImage(dir, "fw.bin", 1000);
    const std::string tell = " в загрузчике; запустить приложение: ";
    struct Case {
        const char* what;
        std::vector<std::string> simArgs;
        std::vector<std::string> cliArgs;  // the port follows
        int exitCode;
        std::string line;  // the whole line after "COM<n>" is put in for "@"; "" none
    };
    const std::vector<Case> cases = {
        {"poll of an application",
         {"--address=5"},
         {"poll", "--address", "5"},
         0,
         "Прибор оставлен" + tell + "brandwick-cli switch app --port @ --address 5"},
        {"poll with --json",
         {"--address=5"},
         {"poll", "--json", "--address", "5"},
         0,
         "Прибор оставлен" + tell + "brandwick-cli switch app --port @ --address 5"},
        {"poll by serial number at another speed",
         {"--start=boot", "--serial=4242"},
         {"poll", "--serial", "4242", "--baud", "115200"},
         0,
         "Прибор оставлен" + tell +
             "brandwick-cli switch app --port @ --serial 4242 --baud 115200"},
        {"poll of a bus",
         {"--address=2,3"},
         {"poll", "--address", "2,3"},
         0,
         "Приборы оставлены" + tell + "brandwick-cli switch app --port @ --address 2,3"},
        {"write",
         {"--start=boot"},
         {"write", image},
         0,
         "Прибор оставлен" + tell + "brandwick-cli switch app --port @ --address 1"},
        {"write --start-app", {"--start=boot"}, {"write", image, "--start-app"}, 0, ""},
        {"poll without a bootloader", {"--no-bootloader"}, {"poll"}, 0, ""},
        {"write that lost the link",
         {"--start=boot", "--vanish-at-row=4"},
         {"write", image},
         5,
         ""},
        {"poll with no reply", {"--address=7"}, {"poll"}, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        SimProcess sim;
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, c.simArgs, home.Path().string()))
            << sim.firstLine;
        const std::string port = "COM" + std::to_string(sim.comNumber);
        std::vector<std::string> args = c.cliArgs;
        args.insert(args.end(), {"--port", port, "--timeout-ms", kFastTimeout});
        const CliResult r = RunCli(home.Path().string(), args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_FALSE(Has(r.out, "загрузчике")) << "standard output is the results' only";
        if (c.line.empty()) {
            EXPECT_FALSE(Has(r.err, "запустить приложение")) << r.err;
            continue;
        }
        std::string line = c.line;
        line.replace(line.find('@'), 1, port);
        EXPECT_TRUE(Has(r.err, line + "\n")) << r.err;
        // The command it gives starts the application.
        std::vector<std::string> again = Words(line.substr(line.find("brandwick-cli ")));
        again.erase(again.begin());
        const CliResult started = RunCli(home.Path().string(), again);
        EXPECT_EQ(started.exitCode, 0) << started.err;
        if (!Has(c.line, ",")) {
            EXPECT_TRUE(Has(started.out, "section: application\n")) << started.out;
        }
    }
}

}  // namespace
}  // namespace brandwick::testing
