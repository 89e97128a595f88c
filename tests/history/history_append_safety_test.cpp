// Appends that never wait and never go where another user could send them: a FIFO that nobody
// reads is refused at once, and the default file only lies in the running user's own folder as
// the user's own regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "history/write_history.h"
#include "support/bounded_child.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr const char* kLine = "{\"a\":1}\n";

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Root() {
    return ::geteuid() == 0;
}

// AppendToHistory in a child process, so that an open that blocks fails the test instead of
// hanging it; its answer, or "(blocked)".
std::string AppendBounded(const std::string& path, bool defaultFile,
                          const std::function<void()>& before = {}) {
    const std::optional<std::string> got = RunInChild(
        [&] {
            if (before)
                before();
            return history::AppendToHistory(path, kLine, defaultFile);
        },
        std::chrono::seconds(20));
    return got ? *got : "(blocked)";
}

// A FIFO that nobody reads takes no line and holds no one: refused at once with the reason,
// whether this program may read the FIFO too or only write it. With a reader the line goes
// through.
TEST(AppendToHistorySafety, AFifoWithoutAReaderIsRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string writeOnly = dir / "write-only";
    ASSERT_EQ(::mkfifo(writeOnly.c_str(), 0600), 0);
    // Root reads whatever it likes: the user who may only write is another one.
    std::function<void()> asWriter;
    if (Root()) {
        ASSERT_EQ(::chmod(writeOnly.c_str(), 0622), 0);
        asWriter = [] {
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
                ::_exit(4);
        };
    } else {
        ASSERT_EQ(::chmod(writeOnly.c_str(), 0200), 0);
    }
    for (const bool defaultFile : {false, true}) {
        SCOPED_TRACE(defaultFile ? "the default file" : "--log");
        const std::string readable = AppendBounded(fifo, defaultFile);
        EXPECT_NE(readable.find("Не удалось записать историю записей в " + fifo), std::string::npos)
            << readable;
        EXPECT_NE(readable.find("FIFO"), std::string::npos) << readable;
    }
    const std::string refused = AppendBounded(writeOnly, false, asWriter);
    EXPECT_NE(refused.find("канал FIFO никто не читает"), std::string::npos) << refused;

    // Someone reads: the line is there for them.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(AppendBounded(fifo, false), "");
    char got[64] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(std::strlen(kLine)));
    EXPECT_STREQ(got, kLine);
    ::close(reader);
}

// The default file goes nowhere another user could have sent it; each refusal says why and
// leaves every file as it was. A file named with --log is the operator's own choice.
TEST(AppendToHistorySafety, TheDefaultFileIsOnlyTheUsersOwn) {
    struct Case {
        const char* name;
        bool needsRoot;  // another user's files can only be made by root
        std::function<void(const std::string& folder)> prepare;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"a folder of another user", true,
         [](const std::string& folder) { ASSERT_EQ(::chown(folder.c_str(), kOtherUser, -1), 0); },
         "принадлежит другому пользователю"},
        {"a folder everyone may write", false,
         [](const std::string& folder) { ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); },
         "могут писать другие пользователи"},
        {"a folder the group may write", false,
         [](const std::string& folder) { ASSERT_EQ(::chmod(folder.c_str(), 0770), 0); },
         "могут писать другие пользователи"},
        {"a link to a file of the user's own", false,
         [](const std::string& folder) {
             std::ofstream(folder + "/../target") << "target\n";
             std::filesystem::create_symlink(folder + "/../target", folder + "/writes.jsonl");
         },
         "это символическая ссылка"},
        {"a link to another user's file", true,
         [](const std::string& folder) {
             std::ofstream(folder + "/../target") << "target\n";
             ASSERT_EQ(::chown((folder + "/../target").c_str(), kOtherUser, kOtherUser), 0);
             std::filesystem::create_symlink(folder + "/../target", folder + "/writes.jsonl");
         },
         "это символическая ссылка"},
        {"a dangling link", false,
         [](const std::string& folder) {
             std::filesystem::create_symlink(folder + "/../target", folder + "/writes.jsonl");
         },
         "это символическая ссылка"},
        {"a hard link to another user's file", true,
         [](const std::string& folder) {
             std::ofstream(folder + "/../target") << "target\n";
             ASSERT_EQ(::chown((folder + "/../target").c_str(), kOtherUser, kOtherUser), 0);
             ASSERT_EQ(::link((folder + "/../target").c_str(), (folder + "/writes.jsonl").c_str()),
                       0);
         },
         "файл принадлежит другому пользователю"},
        {"a FIFO", false,
         [](const std::string& folder) {
             ASSERT_EQ(::mkfifo((folder + "/writes.jsonl").c_str(), 0600), 0);
         },
         "FIFO"},
        {"a folder in its place", false,
         [](const std::string& folder) {
             ASSERT_EQ(::mkdir((folder + "/writes.jsonl").c_str(), 0700), 0);
         },
         "файл не открыт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !Root())
            continue;
        TempDir dir;
        const std::string folder = dir / "state/brandwick";
        std::filesystem::create_directories(folder);
        ::chmod((dir / "state").c_str(), 0700);
        ::chmod(folder.c_str(), 0700);
        c.prepare(folder);
        const std::string path = folder + "/writes.jsonl";
        const std::string before = ReadAll(dir / "state/target");
        const std::string refused = AppendBounded(path, true);
        EXPECT_NE(refused.find("Не удалось записать историю записей в " + path), std::string::npos)
            << refused;
        EXPECT_NE(refused.find(c.why), std::string::npos) << refused;
        EXPECT_EQ(ReadAll(dir / "state/target"), before);
    }
    // The same link named with --log is followed: the operator chose it.
    TempDir dir;
    std::ofstream(dir / "target") << "";
    std::filesystem::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ(AppendBounded(dir / "link", false), "");
    EXPECT_EQ(ReadAll(dir / "target"), kLine);
    // And the user's own folder and file take the line.
    const std::string own = dir / "state/brandwick/writes.jsonl";
    EXPECT_EQ(AppendBounded(own, true), "");
    EXPECT_EQ(AppendBounded(own, true), "");
    EXPECT_EQ(ReadAll(own), std::string(kLine) + kLine);
}

}  // namespace
}  // namespace brandwick::testing
