// brandwick-cli given something that is no serial port: it refuses with exit 3 and leaves the
// thing as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_support.h"
#include "serial/unique_fd.h"
#include "serial/uucp_lock.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

TEST(CliPortKind, AFileAFifoOrADeviceThatIsNoTerminalIsNoPort) {
    TempDir dir;
    const std::string file = dir / "some.txt";
    const std::string text = "notes that must survive\n";
    { std::ofstream(file, std::ios::binary) << text; }
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading, so that whatever is written into it stays there to be seen.
    const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.Valid());
    for (const std::string& port : {file, fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(port);
        const CliResult r =
            RunCli(dir.Path().string(), {"poll", "--port", port, "--timeout-ms", "300"});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("Порт " + port + " не является последовательным портом"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(ReadText(file), text);
    char byte = 0;
    // No writer left and nothing in it: end of file.
    EXPECT_EQ(::read(reader.Get(), &byte, 1), 0) << "a byte reached the FIFO";
}

// Anyone may put a FIFO where a port's lock file goes: the list and the poll say the port is
// busy and why, instead of waiting for ever on the FIFO.
TEST(CliPortKind, FifoAtTheLockNameMakesThePortBusyWithoutHanging) {
    const std::string folder = DefaultLockFolder();
    if (folder.empty() || ::access(folder.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable lock folder";
    TempDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--com=44"}, dir.Path().string())) << sim.firstLine;
    const std::string lock = folder + "/" + LockFileName(sim.devicePath);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0) << lock;
    const std::string why = "Порт " + sim.devicePath + " занят: его файл блокировки";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ports"},
          std::vector<std::string>{"poll", "--port", "COM44", "--timeout-ms", "300"}}) {
        SCOPED_TRACE(args[0]);
        CliProcess cli;
        cli.Start(dir.Path().string(), args);
        // A hang is ended after a generous bound and fails the test.
        bool ended = false;
        for (int i = 0; i < 400 && !ended; ++i) {
            ended = cli.Ended();
            if (!ended)
                ::usleep(50'000);
        }
        if (!ended)
            cli.Signal(SIGKILL);
        const CliResult r = cli.Wait();
        EXPECT_TRUE(ended) << "brandwick-cli " << args[0] << " hung on the FIFO";
        EXPECT_NE((r.out + r.err).find(why), std::string::npos) << r.out << r.err;
    }
    ::unlink(lock.c_str());
}

}  // namespace
}  // namespace brandwick::testing
