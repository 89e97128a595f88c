// brandwick-cli image: what it prints, its exit codes and the rows it dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brandwick/version.h"
#include "test_files.h"

// Passed to posix_spawn so that the child gets the test's own environment. POSIX leaves this
// declaration to the program.
extern char** environ;

namespace brandwick {
namespace {

using test::HexData;
using test::HexEnd;
using test::Pattern;
using test::ReadFile;
using test::WriteFile;

// One finished run. exitCode keeps -1 unless the child ended by itself through a normal exit, so a
// failed spawn, a crash by signal and a kill by the guard each differ from the exit codes 0, 1 and
// 2 that the tests expect.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the CLI with the given arguments and waits for it. Output goes to the files stdout and
// stderr inside dir rather than through pipes, so the child can't block on a full pipe while this
// loop only polls. The next run in the same dir truncates both files, and their text is therefore
// copied into the result before returning.
RunResult RunCli(const test::TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), BRANDWICK_CLI);
    // argv holds pointers into the strings of args, so args must not be changed or resized from
    // here until the spawn. The program name is inserted before this for that reason.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const std::string outPath = dir.File("stdout"), errPath = dir.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    RunResult r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        // A guard against a run that blocks for ever (it is killed and fails), not a timing.
        int status = 0;
        pid_t ended = 0;
        // 3000 polls with a pause of 10 ms give the child about 30 seconds. WNOHANG makes waitpid
        // return 0 while the child still runs, which keeps the loop going; the pid or -1 ends it.
        for (int i = 0; i < 3000 && ended == 0; ++i) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0)
                usleep(10000);
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie is left and nothing writes to the output files
            // when they are read below.
            waitpid(pid, &status, 0);
        } else if (ended == pid && WIFEXITED(status)) {
            r.exitCode = WEXITSTATUS(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

// Runs a table of command lines against one folder of prepared files. Standard output must match
// exactly, while errPart only has to occur in standard error. A refused file or a failed dump
// exits with 1, a wrong command line with 2.
TEST(BrandwickCli, ImageCommand) {
    test::TempDir dir;
    // The data starts at 0x0100, so the image has a gap before it: 256 + 16 = 272 bytes, which is
    // 17 rows with 16 as the last index.
    WriteFile(dir.File("fw.hex"), HexData(0x0100, Pattern(16)) + HexEnd());
    // 1000 bytes fill 62 rows and half of another, so the expected size is 63 * 16 = 1008.
    WriteFile(dir.File("fw.bin"), Pattern(1000));
    // The one data record is good, yet without an end record the file counts as having no data.
    WriteFile(dir.File("noend.hex"), HexData(0, Pattern(16)));
    WriteFile(dir.File("fw.txt"), "x");
    WriteFile(dir.File("notes.hex"), "no records here\n");
    mkdir(dir.File("folder.hex").c_str(), 0755);
    // A HEX file in a folder with a dot in its name: the file's own name has no extension.
    mkdir(dir.File("d.bin").c_str(), 0755);
    WriteFile(dir.File("d.bin/fw"), HexData(0x0100, Pattern(16)) + HexEnd());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string errPart;
    };
    const std::string d = dir.Path() + "/";
    // The dump into a missing folder is the one failing case with text on standard output: the
    // image loads and is described first, and only then does the write fail.
    const std::vector<Case> cases = {
        {{"image", d + "fw.hex"},
         0,
         "kind: IntelHex\nSizeBytes: 272\nRowCount: 17\nLastRow: 16\n"
         "sha256: c2544169f5de152a5b77a33b10b579c3a259c15bb56606fdf59e85257e2b4f69\n",
         ""},
        {{"image", d + "fw.bin"},
         0,
         "kind: Raw\nSizeBytes: 1008\nRowCount: 63\nLastRow: 62\n"
         "sha256: 5774fb33d4c88eaeebd3b98995bf5f38df3417f0a61d10201720b67678317f4a\n",
         ""},
        {{"image", d + "noend.hex"}, 1, "", "В файле прошивки нет данных для записи\n"},
        {{"image", d + "fw.txt"}, 1, "", "Неизвестный тип файла прошивки (нужен .hex или .bin)\n"},
        {{"image", d + "missing.hex"},
         1,
         "",
         "Не удалось открыть файл прошивки " + d + "missing.hex: файл не найден\n"},
        {{"image", d + "folder.hex"},
         1,
         "",
         "Не удалось открыть файл прошивки " + d + "folder.hex: это папка\n"},
        {{"image", d + "notes.hex"}, 1, "", "В файле прошивки нет записей Intel HEX\n"},
        {{"image", d + "d.bin/fw"},
         1,
         "",
         "Неизвестный тип файла прошивки (нужен .hex или .bin)\n"},
        {{"image", d + "fw.hex", "--dump", d + "no-such-folder/out"},
         1,
         "kind: IntelHex\nSizeBytes: 272\nRowCount: 17\nLastRow: 16\n"
         "sha256: c2544169f5de152a5b77a33b10b579c3a259c15bb56606fdf59e85257e2b4f69\n",
         "cannot write"},
        {{"image"}, 2, "", "не указан ФАЙЛ"},
        {{"image", d + "fw.hex", d + "fw.bin"}, 2, "", "только один ФАЙЛ"},
        {{"image", d + "fw.hex", "--dump"}, 2, "", "--dump: нужно имя файла"},
        {{"image", d + "fw.hex", "--verbose"}, 2, "", "неизвестный параметр --verbose"},
        {{"flash", d + "fw.hex"}, 2, "", "неизвестная команда «flash»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
        const RunResult r = RunCli(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        // An empty errPart needs its own check, since searching for an empty string succeeds in
        // whatever text was printed.
        if (c.errPart.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        }
    }
}

// Asked-for usage and the version are results: standard output, exit 0.
TEST(BrandwickCli, HelpAndVersion) {
    test::TempDir dir;
    // The first element is spelled out as a vector because the list's element type is deduced from
    // it; the bare braces after it give no type. It stands for a run without arguments, which must
    // print the usage too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}, {"-h"}}) {
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args.front());
        const RunResult r = RunCli(dir, args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("brandwick-cli image FILE"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("brandwick-cli --version"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const RunResult version = RunCli(dir, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "brandwick-cli " BRANDWICK_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// The dump must hold the padded image, not a copy of the input file: whole rows of 16 bytes with
// 0xFF wherever the file gave no data.
TEST(BrandwickCli, DumpHoldsTheRowsAWriteSends) {
    test::TempDir dir;
    const std::string raw = Pattern(1000);
    WriteFile(dir.File("fw.bin"), raw);
    WriteFile(dir.File("fw.hex"), HexData(0x0100, Pattern(16)) + HexEnd());

    ASSERT_EQ(RunCli(dir, {"image", dir.File("fw.bin"), "--dump", dir.File("bin.out")}).exitCode,
              0);
    // 1000 bytes need 8 more to reach 1008, the end of row 63.
    EXPECT_EQ(ReadFile(dir.File("bin.out")), raw + std::string(8, '\xFF'));

    ASSERT_EQ(RunCli(dir, {"image", dir.File("fw.hex"), "--dump", dir.File("hex.out")}).exitCode,
              0);
    // The gap below 0x0100 is dumped as well, so a byte's offset in the dump equals its address in
    // the image.
    EXPECT_EQ(ReadFile(dir.File("hex.out")), std::string(256, '\xFF') + Pattern(16));
}

// --dump never writes over the file it loaded, by whatever name it is given: refused as a
// usage error before anything is written, the file left as it was.
TEST(BrandwickCli, DumpNeverOverwritesItsInput) {
    test::TempDir dir;
    const std::string hex = HexData(0x0100, Pattern(16)) + HexEnd();
    WriteFile(dir.File("v.hex"), hex);
    // A hard link has a path of its own and is no symbolic link to resolve, so neither comparing
    // nor resolving paths would show that it is the input.
    ASSERT_EQ(link(dir.File("v.hex").c_str(), dir.File("hard.hex").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("v.hex").c_str(), dir.File("soft.out").c_str()), 0);
    // The folder must exist, or the spelling sub/../v.hex below would not resolve to the file.
    mkdir(dir.File("sub").c_str(), 0755);
    struct Case {
        const char* name;
        std::string dump;
    };
    const std::vector<Case> cases = {
        {"the same path", dir.File("v.hex")},
        {"another spelling of the path", dir.File("sub/../v.hex")},
        {"a hard link", dir.File("hard.hex")},
        {"a symbolic link", dir.File("soft.out")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunCli(dir, {"image", dir.File("v.hex"), "--dump", c.dump});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // Empty output shows that the refusal comes before the image's description is printed,
        // unlike a dump that fails while writing.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--dump " + c.dump + " — это файл прошивки"), std::string::npos)
            << r.err;
        // Compared after each case, because all of them aim at the same file and one overwrite
        // would spoil the cases after it.
        EXPECT_EQ(ReadFile(dir.File("v.hex")), hex);
    }
}

// A FIFO that nobody reads is refused at once rather than blocking the open for ever.
TEST(BrandwickCli, DumpIntoAFifoWithoutAReaderIsRefused) {
    test::TempDir dir;
    WriteFile(dir.File("fw.bin"), Pattern(64));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    const RunResult r = RunCli(dir, {"image", dir.File("fw.bin"), "--dump", dir.File("fifo")});
    // Exit code 1 marks a failed write, not a usage error. A CLI that waited for a reader would be
    // killed by RunCli after its time limit and give -1 here.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

// With --json every ending has its result object: a file refused, a dump refused or failed.
TEST(BrandwickCli, ImageFailuresHaveAJsonResult) {
    test::TempDir dir;
    WriteFile(dir.File("v.hex"), HexData(0x0100, Pattern(16)) + HexEnd());
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    // One case for each stage: loading fails, the command line is refused, writing fails. The exit
    // codes are those of the same failures without --json.
    const std::vector<Case> cases = {
        {"missing file", {"image", dir.File("none.hex"), "--json"}, 1},
        {"dump over its input",
         {"image", dir.File("v.hex"), "--dump", dir.File("v.hex"), "--json"},
         2},
        {"dump into a FIFO nobody reads",
         {"image", dir.File("v.hex"), "--dump", dir.File("fifo"), "--json"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunCli(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // The text stops after the exit code without a closing brace, so the object may carry
        // further fields behind it.
        const std::string result = "{\"type\":\"result\",\"command\":\"image\",\"exit_code\":" +
                                   std::to_string(c.exitCode);
        EXPECT_NE(r.out.find(result), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace brandwick
