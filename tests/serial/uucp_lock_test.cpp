#include "serial/uucp_lock.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kill_at_link.h"
#include "serial/serial_port.h"
#include "serial/unique_fd.h"
#include "serial_test_support.h"
#include "support/bounded_child.h"
#include "support/named_process.h"

namespace brandwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string PidLine(pid_t pid) {
    char text[32];
    ::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::optional<std::string> ReadAll(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process that lives until this object goes.
class LiveProcess {
  public:
    LiveProcess() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) {
                ::pause();
            }
        }
    }
    ~LiveProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_;
};

// The PID of a process that has ended and been reaped.
pid_t DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A port on a real pseudo-terminal with its lock folder in the temporary home.
class UucpLockTest : public ::testing::Test {
  protected:
    TempConfigHome home;
    std::shared_ptr<TestWindowThread> window = std::make_shared<TestWindowThread>();
    PtyPeer peer{home, 7};
    SerialPort port{window};
    fs::path folder = fs::path(home.Root()) / "lock";
    fs::path lockFile = folder / LockFileName(peer.SlavePath());

    void SetUp() override {
        fs::create_directories(folder);
        port.SetLockFolder(folder.string());
        port.SetDevice(peer.LinkPath());
    }
    void PlantLock(const std::string& content) { std::ofstream(lockFile) << content; }
};

TEST(UucpLockName, PlainFileNamesForDeviceNodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/ttyS3", "LCK..ttyS3"},
        {"/dev/pts/3", "LCK..pts_3"},
        {"/tmp/sim/ttyV0", "LCK..ttyV0"},
    };
    for (const auto& [device, name] : cases) {
        EXPECT_EQ(LockFileName(device), name) << device;
    }
}

TEST_F(UucpLockTest, OursHoldsOurPidWhileOpenAndGoesAtClose) {
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(ReadAll(lockFile), PidLine(::getpid()));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file is left beside the lock";
    port.Close();
    EXPECT_FALSE(fs::exists(lockFile));

    // Also when the component goes while open.
    {
        SerialPort other(window);
        other.SetLockFolder(folder.string());
        other.SetDevice(peer.LinkPath());
        other.Open();
        ASSERT_TRUE(other.Connected());
        EXPECT_TRUE(fs::exists(lockFile));
    }
    EXPECT_FALSE(fs::exists(lockFile));
}

TEST_F(UucpLockTest, LockOfALiveProcessMakesThePortBusy) {
    LiveProcess holder;
    struct Case {
        const char* what;
        std::string content;
        pid_t pid;  // the holder, as the port and a look at the lock tell it
    };
    const Case cases[] = {
        {"another program", PidLine(holder.Pid()), holder.Pid()},
        {"without padding", std::to_string(holder.Pid()) + "\n", holder.Pid()},
        // Not ours to signal unless we run as root: alive all the same.
        {"another user's process", PidLine(1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlantLock(c.content);
        port.Open();
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(port.LastOpenFailure().error, PortOpenError::Busy);
        EXPECT_EQ(port.LastOpenFailure().holder, c.pid);
        pid_t peeked = 0;
        EXPECT_EQ(PeekLock(folder.string(), peer.SlavePath(), &peeked), EBUSY);
        EXPECT_EQ(peeked, c.pid);
        EXPECT_EQ(ReadAll(lockFile), c.content) << "the holder's lock stays";
    }
    // Another component of this very program holding the port.
    fs::remove(lockFile);
    SerialPort first(window);
    first.SetLockFolder(folder.string());
    first.SetDevice(peer.LinkPath());
    first.Open();
    ASSERT_TRUE(first.Connected());
    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastOpenFailure().error, PortOpenError::Busy);
    EXPECT_EQ(port.LastOpenFailure().holder, ::getpid());
    // Once free, no holder is left over from the failed open.
    first.Close();
    port.Open();
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.LastOpenFailure().holder, 0);
}

// The holder's name is the kernel's name of its process, read while it runs; a name with control
// characters comes without them.
TEST(ProcessName, NamesALiveProcessAndNothingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"lockholder", "lockholder"},
        {"esc\x1b[2Jx", "esc?[2Jx"},
        {"tab\tname", "tab?name"},
    };
    for (const auto& [given, shown] : cases) {
        pid_t named = -1;
        {
            const NamedProcess process(given);
            named = process.Pid();
            ASSERT_GT(named, 0);
            EXPECT_EQ(ProcessName(named), shown);
        }  // killed and reaped
        EXPECT_EQ(ProcessName(named), "") << "a reaped process has no name";
    }
    EXPECT_EQ(ProcessName(0), "");
    EXPECT_EQ(ProcessName(-1), "");
}

TEST_F(UucpLockTest, StaleLockIsRemovedAndWeOpen) {
    const std::string cases[] = {
        PidLine(DeadPid()),
        "",
        "not a pid\n",
        "         0\n",
        "        -5\n",
        "12345678901234567890\n",
        "  4194305 and more\n",
        // Our PID, but not a lock this process took: left by an earlier process with our PID.
        PidLine(::getpid()),
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(content);
        PlantLock(content);
        port.Open();
        ASSERT_TRUE(port.Connected());
        EXPECT_EQ(ReadAll(lockFile), PidLine(::getpid()));
        port.Close();
        EXPECT_FALSE(fs::exists(lockFile));
    }
}

// Any local user may put something other than a file at the lock's name. It must neither hang
// the open (a FIFO) nor be taken for a stale lock and removed: the port is busy, and says why.
TEST_F(UucpLockTest, LockThatIsNoRegularFileMakesThePortBusyWithoutBlocking) {
    const fs::path deadLock = folder / "dead-lock";
    std::ofstream(deadLock) << PidLine(DeadPid());
    struct Case {
        const char* what;
        std::function<void()> make;
        fs::file_type type;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0); }, fs::file_type::fifo},
        {"folder", [&] { fs::create_directory(lockFile); }, fs::file_type::directory},
        {"link to a stale lock", [&] { fs::create_symlink(deadLock, lockFile); },
         fs::file_type::symlink},
        {"dangling link", [&] { fs::create_symlink(folder / "gone", lockFile); },
         fs::file_type::symlink},
        {"socket",
         [&] {
             const UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = lockFile.string();
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             ASSERT_EQ(::bind(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         },
         fs::file_type::socket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // In a child: a blocking open would hang this test for ever.
        const std::optional<std::string> outcome = RunInChild(
            [&] {
                port.Open();
                const std::string seen =
                    std::to_string(port.Connected()) + " " +
                    std::to_string(static_cast<int>(port.LastOpenFailure().error));
                port.Close();
                return seen;
            },
            20s);
        EXPECT_EQ(outcome.value_or("hung or crashed"),
                  "0 " + std::to_string(static_cast<int>(PortOpenError::LockNotRegular)))
            << "connected, error";
        EXPECT_EQ(fs::symlink_status(lockFile).type(), c.type) << "left as it was";
        fs::remove(lockFile);
    }
    EXPECT_TRUE(fs::exists(deadLock));
}

// A process killed while taking a lock leaves its temporary file; the next lock taken in the
// folder removes it, and the temporary files of processes still alive, or names that are not
// ours, stay.
TEST_F(UucpLockTest, TemporaryFilesOfDeadProcessesAreRemovedWhenALockIsTaken) {
    // The real thing: a process killed between writing its temporary file and removing it.
    const std::optional<std::string> killed = RunInChild(
        [&] {
            test::KillAtNextLink();
            port.Open();
            return std::string("not killed");
        },
        20s);
    ASSERT_FALSE(killed.has_value()) << *killed;
    std::vector<std::string> debris;
    for (const auto& entry : fs::directory_iterator(folder)) {
        debris.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(debris.size(), 1u) << "the killed process's temporary file";
    EXPECT_EQ(debris[0].rfind(".LCK-brandwick-", 0), 0u) << debris[0];

    LiveProcess live;
    const std::string deadPid = std::to_string(DeadPid());
    const std::string livePid = std::to_string(live.Pid());
    const std::string ourPid = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool stays;
    };
    const std::vector<Case> cases = {
        {debris[0], false},
        {".LCK-brandwick-" + deadPid + "-a1B2c3", false},
        {".LCK-brandwick-" + livePid + "-a1B2c3", true},
        {".LCK-brandwick-1-a1B2c3", true},                 // not ours to signal: alive all the same
        {".LCK-brandwick-" + ourPid + "-a1B2c3", true},    // another lock of ours being taken
        {".LCK-brandwick-a1B2c3", true},                   // no PID in the name: whose is unknown
        {".LCK-brandwick-" + deadPid + "-a1B2c3d", true},  // not the shape of our names
        {".LCK-other-" + deadPid + "-a1B2c3", true},
        {"LCK.." + deadPid, true},
    };
    for (const Case& c : cases) {
        if (!fs::exists(folder / c.name)) {
            std::ofstream(folder / c.name) << PidLine(::getpid());
        }
    }
    const std::string deadFolder = ".LCK-brandwick-" + deadPid + "-folder";
    fs::create_directory(folder / deadFolder);

    port.Open();
    ASSERT_TRUE(port.Connected());
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(folder / c.name), c.stays) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(folder / deadFolder)) << "only files are removed";
    port.Close();
}

TEST_F(UucpLockTest, FolderThatCannotBeWrittenOpensWithoutALock) {
    const fs::path aFile = folder / "plain-file";
    std::ofstream(aFile) << "x";
    const fs::path readOnly = folder / "read-only";
    fs::create_directories(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    std::vector<fs::path> folders = {folder / "missing", aFile, "/proc"};
    if (::geteuid() != 0) {
        folders.push_back(readOnly);  // root writes there all the same
    }
    for (const auto& f : folders) {
        SCOPED_TRACE(f.string());
        port.SetLockFolder(f.string());
        port.Open();
        EXPECT_TRUE(port.Connected());
        EXPECT_FALSE(fs::exists(f / LockFileName(peer.SlavePath())));
        port.Close();
    }
    ::chmod(readOnly.c_str(), 0755);

    port.SetLockFolder({});  // no locking asked for
    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST_F(UucpLockTest, FailedOpenLeavesNoLock) {
    const fs::path notADevice = fs::path(home.Root()) / "not-a-device";
    fs::create_directories(notADevice);  // there, but no terminal opens on it
    fs::create_symlink(notADevice, fs::path(home.PortFolder()) / "COM8");
    port.SetDevice((fs::path(home.PortFolder()) / "COM8").string());
    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_NE(port.LastOpenFailure().error, PortOpenError::None);
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace brandwick
