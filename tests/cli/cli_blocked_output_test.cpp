// Output nobody takes never holds brandwick-cli: a trace FIFO without a reader is refused at
// once, and SIGINT, SIGTERM and SIGHUP end a write blocked on a FIFO or a standard error whose
// reader never reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "serial/unique_fd.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

// Waits (a hang guard, not a timing) until the process has ended.
bool EndsWithin(CliProcess& cli, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cli.Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return cli.Ended();
}

int Queued(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

class CliBlockedOutputTest : public ::testing::Test {
  protected:
    void StartSim(std::vector<std::string> args) {
        args.push_back("--log=" + SimLog());
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, args, home())) << sim.firstLine;
    }
    std::string home() const { return dir.Path().string(); }
    std::string Port() const { return "COM" + std::to_string(sim.comNumber); }
    std::string SimLog() const { return dir / "sim.log"; }

    TempDir dir;
    SimProcess sim;
};

// Opening a FIFO for writing waits for a reader: the trace is refused at once instead, before
// anything is sent.
TEST_F(CliBlockedOutputTest, ATraceFifoWithoutAReaderIsRefusedAtOnce) {
    StartSim({"--start=boot"});
    const std::string fifo = dir / "trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CliProcess cli;
    cli.Start(home(), {"poll", "--trace", fifo, "--port", Port(), "-t", "300"});
    ASSERT_TRUE(EndsWithin(cli, std::chrono::seconds(20))) << "blocked: " << cli.ErrSoFar();
    const CliResult r = cli.Wait();
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(Has(
        r.err, "Не удалось открыть файл трассировки " + fifo + ": канал (FIFO) никто не читает"))
        << r.err;
    EXPECT_EQ(ReadText(SimLog()), "");
}

// A write whose trace fills a pipe that is never read blocks there; the operator's signal still
// ends it, with the write cancelled and the exit code of that signal.
TEST_F(CliBlockedOutputTest, ASignalEndsAWriteBlockedOnOutputNobodyTakes) {
    StartSim({"--start=boot", "--page-size=16"});
    const std::string image = WriteImage(dir, "fw.bin", 64 * 1024);
    const std::string fifo = dir / "trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool traceToStandardError;  // otherwise to the FIFO
        int signo;
        int exitCode;
    };
    const Case cases[] = {
        {"a FIFO whose reader never reads, SIGTERM", false, SIGTERM, 130},
        {"a FIFO whose reader never reads, SIGHUP", false, SIGHUP, 129},
        {"standard error that is never read, SIGINT", true, SIGINT, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pipeFds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const UniqueFd pipeRead(pipeFds[0]);
        UniqueFd pipeWrite(pipeFds[1]);
        const UniqueFd fifoRead(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(fifoRead.Valid());
        const int stuck = c.traceToStandardError ? pipeRead.Get() : fifoRead.Get();
        // Two pages instead of the usual sixteen: the trace fills it after a few dozen rows.
        ASSERT_GT(::fcntl(stuck, F_SETPIPE_SZ, 2 * PIPE_BUF), 0);
        const int capacity = ::fcntl(stuck, F_GETPIPE_SZ);
        ASSERT_GT(capacity, PIPE_BUF);

        CliProcess cli;
        if (c.traceToStandardError) {
            cli.beforeExec = [fd = pipeWrite.Get()] { ::dup2(fd, STDERR_FILENO); };
        }
        cli.Start(home(), {"write", image, "--trace", c.traceToStandardError ? "-" : fifo, "--port",
                           Port(), "-t", "2000"});
        pipeWrite.Reset();
        // Hang guards, not timings: until the pipe is full (its last page may keep some room)
        // and stays so, the program waiting on it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int queued = 0;
        while (!cli.Ended() && std::chrono::steady_clock::now() < deadline) {
            const int before = queued;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            queued = Queued(stuck);
            if (queued >= capacity - PIPE_BUF && queued == before)
                break;
        }
        ASSERT_FALSE(cli.Ended()) << cli.ErrSoFar();
        ASSERT_GE(queued, capacity - PIPE_BUF);
        cli.Signal(c.signo);
        if (!EndsWithin(cli, std::chrono::seconds(20))) {
            cli.Signal(SIGKILL);
            ADD_FAILURE() << "still blocked after the signal";
        }
        const CliResult r = cli.Wait();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_FALSE(Has(r.out, "written:")) << r.out;
    }
}

}  // namespace
}  // namespace brandwick::testing
