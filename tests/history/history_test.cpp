// The write history's pieces: SHA-256 against the FIPS 180 vectors, the line's exact text, where
// the file goes, and appends that stay whole with two writers at once and a writer killed in the
// middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/history_reader.h"
#include "history/json_text.h"
#include "history/sha256.h"
#include "history/write_history.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

using history::WriteRecord;
using history::WriteResult;

// A view without a copy: the string must live as long as the span is used. A temporary passed
// within one call expression lives long enough.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Binary, so the bytes come back as they are on the disk. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Line ends are dropped, and a last line without one is returned like the others. A test that
// cares about the final line end has to look at the text itself.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// True for an empty line as well. Appending may fill the rest of a page with blanks, and the tests
// skip such lines with this.
bool Blank(const std::string& line) {
    return line.find_first_not_of(' ') == std::string::npos;
}

// Reads with Qt's parser, so the writer is not judged by the project's own one. Valid JSON that is
// not an object gives nothing, just like a syntax error.
std::optional<QJsonObject> Parse(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Restores an environment variable at the end of a test.
class EnvGuard {
  public:
    // The value is copied, since a later setenv may invalidate what getenv returned. The name is
    // kept as a pointer, so it has to outlive the guard; the string literals passed here do.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name))
            saved_ = v;
    }
    // A variable that was not set is removed again, not left empty: the two states differ.
    ~EnvGuard() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
    // A null pointer unsets the variable, which lets a table of cases express "not set" as
    // nullptr.
    void Set(const char* value) { value ? ::setenv(name_, value, 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(Sha256, Fips180Vectors) {
    struct Case {
        const char* name;
        std::string message;
        const char* digest;
    };
    // The message of 56 bytes fits into one block of 64, but the padding needs at least 9 more
    // bytes, 65 in all, so a second block follows. The million letters run through many full
    // blocks.
    const std::vector<Case> cases = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(history::Sha256Hex(Bytes(c.message)), c.digest);
    }
}

// The digest is the same however the bytes are handed over: the buffering across blocks.
TEST(Sha256, PiecesOfAnySizeGiveTheSameDigest) {
    // The byte values step by 31, so neighbouring blocks of 64 differ and a block dropped or taken
    // twice changes the digest.
    std::string message(1000, '\0');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 31 + 7);
    const std::string whole = history::Sha256Hex(Bytes(message));
    // 55 and 56 lie on either side of the point where the padding still fits into a block, and 63,
    // 64 and 65 around the block itself. 999 leaves a single byte for the second call.
    for (const size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 999u}) {
        SCOPED_TRACE(piece);
        history::Sha256 sha;
        // substr shortens the last piece by itself: pieces of 3 end with one of 1 byte.
        for (size_t at = 0; at < message.size(); at += piece)
            sha.Update(Bytes(message.substr(at, piece)));
        std::string hex;
        for (const uint8_t b : sha.Finish()) {
            // Two digits and the closing NUL. The format keeps a leading zero, so 7 becomes 07 and
            // the text stays 64 characters long.
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, whole);
    }
}

// A complete record that the tests start from, each changing only what it is about. The members
// not set here keep their defaults, such as the misses that the lines show as 0.
WriteRecord SampleRecord() {
    WriteRecord r;
    r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797448340));
    r.program = "brandwick-cli";
    r.version = "1.4";
    r.station = "line-3";
    r.port = "COM3";
    r.device = "/dev/ttyS2";
    r.address = 5;
    r.file = "/home/op/fw.hex";
    r.imageBytes = 1008;
    r.sha256 = std::string(64, 'a');
    r.before = {"1.2", "3.3"};
    r.after = {"1.2", "3.4"};
    r.result = WriteResult::Done;
    r.exitCode = 0;
    // Four decimals on purpose: the line must round to three, 12.346. The total is not set, and
    // the line then shows the same time for it.
    r.seconds = 12.3456;
    r.chunks = 16;
    r.resent = 1;
    return r;
}

TEST(HistoryLine, FieldsInOrder) {
    const std::string sha(64, 'a');
    struct Case {
        const char* name;
        // Works on a fresh record, so one case's changes do not reach the next.
        std::function<void(WriteRecord&)> change;
        std::string line;
    };
    // The text is compared as a whole, so the order of the members, their spacing and the number
    // of decimals are all fixed by it. Changing the writer's format means changing these lines.
    const std::vector<Case> cases = {
        {"a completed write", [](WriteRecord&) {},
         R"({"time":"2026-12-16T19:12:20Z","program":"brandwick-cli","version":"1.4",)"
         R"("station":"line-3","port":"COM3","device":"/dev/ttyS2","address":5,"file":"/home/op/fw.hex",)"
         R"("size":1008,"sha256":")" +
             sha +
             R"(","bootloader_before":"1.2","application_before":"3.3",)"
             R"("bootloader_after":"1.2","application_after":"3.4","result":"done",)"
             R"("exit_code":0,"seconds":12.346,"total_seconds":12.346,"chunks":16,"resent":1,"misses":0})"},
        {"by serial number, versions unknown, cancelled",
         [](WriteRecord& r) {
             r.program = "brandwick";
             // The number stays in the address member; this flag alone makes the line call it
             // serial instead of address.
             r.bySerial = true;
             r.address = 4661;
             // A version that is not known is written as null, so it cannot be taken for an empty
             // one.
             r.before = {"1.2", std::nullopt};
             r.after = {};
             r.result = WriteResult::Cancelled;
             r.exitCode = 130;
             r.seconds = 0.5;
         },
         R"({"time":"2026-12-16T19:12:20Z","program":"brandwick","version":"1.4",)"
         R"("station":"line-3","port":"COM3","device":"/dev/ttyS2","serial":4661,"file":"/home/op/fw.hex",)"
         R"("size":1008,"sha256":")" +
             sha +
             R"(","bootloader_before":"1.2","application_before":null,)"
             R"("bootloader_after":null,"application_after":null,"result":"cancelled",)"
             R"("exit_code":130,"seconds":0.500,"total_seconds":0.500,"chunks":16,"resent":1,"misses":0})"},
        {"a file name that is not UTF-8, quotes and a version in Cyrillic",
         [](WriteRecord& r) {
             r.file = "/tmp/\xcf\xf0\xee\xf8\xe8\xe2\xea\xe0 \"1\".hex";  // code page 1251
             // Valid UTF-8 outside ASCII is written as it is, not as escapes.
             r.after = {"1.2", "вер 3.4"};
             r.result = WriteResult::LinkLost;
             r.exitCode = 5;
         },
         R"({"time":"2026-12-16T19:12:20Z","program":"brandwick-cli","version":"1.4",)"
         R"("station":"line-3","port":"COM3","device":"/dev/ttyS2","address":5,)"
         R"("file":"/tmp/\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd \"1\".hex",)"
         R"("size":1008,"sha256":")" +
             sha +
             R"(","bootloader_before":"1.2","application_before":"3.3",)"
             R"("bootloader_after":"1.2","application_after":"вер 3.4","result":"link lost",)"
             R"("exit_code":5,"seconds":12.346,"total_seconds":12.346,"chunks":16,"resent":1,"misses":0})"},
        {"a station without a name", [](WriteRecord& r) { r.station.clear(); },
         R"({"time":"2026-12-16T19:12:20Z","program":"brandwick-cli","version":"1.4",)"
         R"("station":null,"port":"COM3","device":"/dev/ttyS2","address":5,)"
         R"("file":"/home/op/fw.hex","size":1008,"sha256":")" +
             sha +
             R"(","bootloader_before":"1.2","application_before":"3.3",)"
             R"("bootloader_after":"1.2","application_after":"3.4","result":"done",)"
             R"("exit_code":0,"seconds":12.346,"total_seconds":12.346,"chunks":16,"resent":1,"misses":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRecord r = SampleRecord();
        c.change(r);
        // The expected text is kept without a line end, and the writer adds exactly one.
        EXPECT_EQ(history::HistoryLine(r), c.line + "\n");
        // Checks the expected text itself, so a slip in the table cannot establish a line that is
        // not JSON.
        EXPECT_TRUE(Parse(c.line).has_value());
    }
}

// Lines written before the station was kept, and by the window before its files were made
// absolute, are entries as before.
TEST(HistoryLine, OlderLinesStillRead) {
    const std::string sha(64, 'a');
    // This line has no station, no total_seconds and no misses, and its file is relative. The
    // reader must not demand members that were added to the line since, or the existing histories
    // would turn into damage.
    const std::string old =
        R"({"time":"2026-12-16T19:12:20Z","program":"brandwick","version":"1.3",)"
        R"("port":"COM3","device":"/dev/ttyS2","serial":4661,"file":"fw.hex",)"
        R"("size":1008,"sha256":")" +
        sha +
        R"(","bootloader_before":null,"application_before":null,)"
        R"("bootloader_after":null,"application_after":null,"result":"done",)"
        R"("exit_code":0,"seconds":1.500,"chunks":16,"resent":0})";
    const auto entry = history::ParseHistoryLine(old);
    ASSERT_TRUE(entry.has_value());
    // A member that is not in the line is not in the map either; it is not filled in as null.
    EXPECT_EQ(entry->fields.count("station"), 0u);
    EXPECT_EQ(entry->fields.at("file").text, "fw.hex");
    // A line of today's form must be read as well as the old one.
    EXPECT_TRUE(history::ParseHistoryLine(history::HistoryLine(SampleRecord())).has_value());
}

// The table's time: the station's clock and its offset then, from the file's UTC.
TEST(HistoryTime, LocalTimeWithItsOffset) {
    const char* before = std::getenv("TZ");
    // Copied before the loop changes TZ, since the memory that getenv points to may then be
    // reused. Afterwards the pointer serves only to tell whether TZ was set.
    const std::string saved = before != nullptr ? before : "";
    struct Case {
        const char* zone;  // POSIX TZ: the offset west of Greenwich
        const char* utc;
        std::optional<std::string> local;
    };
    // The signs in TZ are reversed: <+03>-3 is three hours ahead of UTC, so 22:12:20 becomes
    // 01:12:20 on the next day. With <-0330>3:30, 01:00 on the first of January falls back into
    // the old year. The 30th of February is refused, not carried over into March, and so are hour
    // 24, a time without its Z and anything after the Z.
    const std::vector<Case> cases = {
        {"UTC0", "2026-12-16T19:12:20Z", "2026-12-16 19:12:20 +00:00"},
        {"<+03>-3", "2026-12-16T22:12:20Z", "2026-12-17 01:12:20 +03:00"},
        {"<+0530>-5:30", "2026-12-16T19:12:20Z", "2026-12-17 00:42:20 +05:30"},
        {"<-0330>3:30", "2026-01-01T01:00:00Z", "2025-12-31 21:30:00 -03:30"},
        // Summer time: the offset of that day, not of today.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-07-01T12:00:00Z", "2026-07-01 14:00:00 +02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-12-01T12:00:00Z", "2026-12-01 13:00:00 +01:00"},
        {"UTC0", "2026-02-30T00:00:00Z", std::nullopt},
        {"UTC0", "2026-12-16T19:12:20", std::nullopt},
        {"UTC0", "2026-12-16T19:12:20Zx", std::nullopt},
        {"UTC0", "2026-12-16T24:00:00Z", std::nullopt},
        {"UTC0", "", std::nullopt},
        {"UTC0", "yesterday", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(history::LocalTimeText(c.utc), c.local);
    }
    // TZ goes back to what it was, unset included, and tzset is called again because the C library
    // keeps the zone it has read. Later tests in this process would otherwise run in the last
    // case's zone.
    if (before != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(HistoryStation, TheHostNameAndAbsoluteFiles) {
    // Zeroed and passed one byte short, so the name is terminated even if gethostname had to cut
    // it.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(history::StationName(), host);
    EXPECT_EQ(history::AbsolutePath("/home/op/fw.hex"), "/home/op/fw.hex");
    // A relative name is joined to the current folder; an absolute one is left as it is.
    EXPECT_EQ(history::AbsolutePath("fw.hex"),
              (std::filesystem::current_path() / "fw.hex").string());
}

TEST(HistoryLine, ResultsAndTheirExitCodes) {
    struct Case {
        WriteResult result;
        const char* text;
        int exitCode;
    };
    // The element type is spelled out in the list because a range-for over bare braces could not
    // deduce it.
    for (const Case& c :
         {Case{WriteResult::Done, "done", 0}, Case{WriteResult::Cancelled, "cancelled", 130},
          Case{WriteResult::LinkLost, "link lost", 5}, Case{WriteResult::Refused, "refused", 6},
          Case{WriteResult::NoReply, "no reply", 4}}) {
        EXPECT_STREQ(history::ResultText(c.result), c.text);
        EXPECT_EQ(ToInt(history::ExitCodeFor(c.result)), c.exitCode) << c.text;
    }
}

// A path of thousands of bytes still gives a line within one page, ending in the path's end.
TEST(HistoryLine, StaysWithinAPage) {
    WriteRecord r = SampleRecord();
    // This is 6008 bytes and the device below 5001. Each alone is longer than a page of 4096, so
    // shortening just one of them would not be enough.
    r.file = "/" + std::string(6000, 'd') + "/fw.hex";
    r.device = "/" + std::string(5000, 'v');
    const std::string line = history::HistoryLine(r);
    EXPECT_LT(line.size(), 4096u);
    const auto o = Parse(line);
    // Cutting must leave valid JSON: it may not split an escape or lose a closing quote.
    ASSERT_TRUE(o.has_value());
    const std::string file = o->value("file").toString().toStdString();
    // The file's own name is 7 bytes with its slash and stands at the end, so the cut has to be
    // made at the front.
    EXPECT_EQ(file.substr(file.size() - 7), "/fw.hex");
    // The ellipsis that marks the cut is one character but three bytes in UTF-8, hence the 3.
    EXPECT_EQ(file.substr(0, 3), "…");
}

TEST(HistoryPath, FromTheStateFolder) {
    // Both guards are made before the first change, so the runner's own variables return even when
    // a check fails.
    EnvGuard state("XDG_STATE_HOME"), home("HOME");
    struct Case {
        const char* name;
        const char* state;
        const char* home;
        std::string path;
    };
    // An empty or relative XDG_STATE_HOME counts as not set, and the folder under HOME is used.
    // Without either variable the path is empty, which is how the caller learns that there is no
    // default place.
    const std::vector<Case> cases = {
        {"XDG_STATE_HOME", "/x/state", "/h", "/x/state/brandwick/writes.jsonl"},
        {"empty XDG_STATE_HOME", "", "/h", "/h/.local/state/brandwick/writes.jsonl"},
        {"relative XDG_STATE_HOME is ignored", "state", "/h",
         "/h/.local/state/brandwick/writes.jsonl"},
        {"HOME only", nullptr, "/h", "/h/.local/state/brandwick/writes.jsonl"},
        {"neither", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.Set(c.state);
        home.Set(c.home);
        EXPECT_EQ(history::DefaultHistoryPath(), c.path);
    }
}

TEST(AppendToHistory, CreatesTheFoldersAndTheFileForTheUserOnly) {
    TempDir dir;
    // A fixed mask keeps the outcome independent of who runs the test. With 022 the usual modes
    // would come out as 0755 and 0644, so 0700 and 0600 show that the code asked for them itself.
    const mode_t oldMask = ::umask(022);
    const std::string path = dir / "state/brandwick/writes.jsonl";
    const std::string line = history::HistoryLine(SampleRecord());
    EXPECT_EQ(history::AppendToHistory(path, line, true), "");
    // The second append finds the folders and the file already there: that is no error, and the
    // first line must stay.
    EXPECT_EQ(history::AppendToHistory(path, line, true), "");
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "state").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode also holds. The upper folder is checked
    // too, since both levels were created by the append.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "state/brandwick").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadAll(path), line + line);
}

TEST(AppendToHistory, FailuresNameTheFile) {
    TempDir dir;
    // A regular file where a folder is needed, so creating the folder beneath it must fail.
    std::ofstream(dir / "plain") << "x";
    const std::string line = history::HistoryLine(SampleRecord());
    struct Case {
        const char* name;
        std::string path;
        bool createFolders;
        std::string part;
    };
    // Each case fails at a different step: opening, creating the folder, writing. /dev/full opens
    // without trouble and then refuses the bytes as a full disk would, so it reaches the last
    // step.
    const std::vector<Case> cases = {
        {"--log into a missing folder", dir / "none/writes.jsonl", false, "файл не открыт"},
        {"a folder under a file", dir / "plain/brandwick/writes.jsonl", true, "папка не создана"},
        {"a full disk", "/dev/full", false, "строка не записана"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failed = history::AppendToHistory(c.path, line, c.createFolders);
        // An empty string means success, so a missing error shows up here as a failed find. The
        // full path has to be in the message, or the user cannot tell which file is meant.
        EXPECT_NE(failed.find("Не удалось записать историю записей в " + c.path), std::string::npos)
            << failed;
        EXPECT_NE(failed.find(c.part), std::string::npos) << failed;
    }
}

// A line cut short before (a full disk) stays one damaged line: the next starts on its own.
TEST(AppendToHistory, ALineCutShortBeforeDoesNotSwallowTheNext) {
    TempDir dir;
    const std::string path = dir / "writes.jsonl";
    const std::string line = history::HistoryLine(SampleRecord());
    // The temporary stream closes at the end of the statement, so the 40 bytes are in the file
    // before the append looks at it.
    std::ofstream(path, std::ios::binary) << line.substr(0, 40);
    ASSERT_EQ(history::AppendToHistory(path, line, false), "");
    const std::vector<std::string> lines = Lines(ReadAll(path));
    // Stops here if the count is wrong, since both elements are used below.
    ASSERT_EQ(lines.size(), 2u);
    // The cut piece stays as it was: it is neither repaired nor removed, only closed by a line
    // end.
    EXPECT_FALSE(Parse(lines[0]).has_value());
    EXPECT_EQ(lines[1] + "\n", line);
}

// A line that would straddle a page boundary of the file starts on the next page.
TEST(AppendToHistory, ALineNeverStraddlesAPage) {
    TempDir dir;
    const std::string path = dir / "writes.jsonl";
    const std::string line = history::HistoryLine(SampleRecord());
    // At 4096 minus the line's size the line ends exactly with the page and may stay; one byte
    // more and it must move. At 4095 a single byte is left, room for a line end and nothing else.
    // 4096 is already the start of a page, so nothing is filled in.
    for (const size_t before : {size_t{0}, 4096 - line.size(), 4096 - line.size() + 1, size_t{4000},
                                size_t{4095}, size_t{4096}, size_t{8000}}) {
        SCOPED_TRACE(before);
        {
            // Truncated for each size, so every round begins with exactly the chosen number of
            // bytes.
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            if (before > 0)
                f << std::string(before - 1, ' ') << "\n";
        }
        ASSERT_EQ(history::AppendToHistory(path, line, false), "");
        const std::string text = ReadAll(path);
        // Counted from the end, because the filling in front of the line varies in length.
        const size_t start = text.size() - line.size();
        EXPECT_EQ(text.substr(start), line);
        // The first and the last byte, line end included, must lie in the same page. Division by
        // 4096 gives the page's number: bytes 4000 and 4399 would be in pages 0 and 1.
        EXPECT_EQ(start / 4096, (text.size() - 1) / 4096) << "starts at " << start;
        // Either the line was not moved, or it starts on a page with a line end before it. Testing
        // start == before first keeps text[start - 1] from being read at 0 for the empty file.
        EXPECT_TRUE(start == before || (start % 4096 == 0 && text[start - 1] == '\n'))
            << "starts at " << start;
        // The filling must be blank, because a reader skips blank lines and would count anything
        // else as damage.
        for (const std::string& l : Lines(text.substr(0, start)))
            EXPECT_TRUE(Blank(l));
    }
}

// Appends of one writer, each line numbered, `count` of them (0: until killed).
[[noreturn]] void AppendLines(const std::string& path, int writer, int count) {
    // Runs in a forked child and leaves through _exit, so the child neither returns into the test
    // nor flushes output buffers copied from the parent. A failed append ends it with code 2.
    WriteRecord r = SampleRecord();
    for (int i = 0; count == 0 || i < count; ++i) {
        // The writer's number goes in as the address and the line's number as the chunks, so the
        // parent can tell from the file alone whose line it is and which.
        r.address = static_cast<uint32_t>(writer);
        r.chunks = static_cast<uint32_t>(i);
        // Lines of different lengths, so that they fall across page boundaries in every way.
        r.file = "/w" + std::string(static_cast<size_t>((i * 397) % 3000), 'f');
        if (!history::AppendToHistory(path, history::HistoryLine(r), false).empty())
            ::_exit(2);
    }
    ::_exit(0);
}

TEST(AppendToHistory, TwoWritersAtOnceNeverMixTheirLines) {
    TempDir dir;
    const std::string path = dir / "writes.jsonl";
    constexpr int kEach = 400;
    std::vector<pid_t> writers;
    for (int w = 1; w <= 2; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // This call does not return, so the child does not carry on with the loop and fork writers
        // of its own.
        if (pid == 0)
            AppendLines(path, w, kEach);
        writers.push_back(pid);
    }
    // Waits only after both have been started, so that they can run side by side.
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Three rows because the writers are numbered 1 and 2; row 0 stays unused.
    std::vector<std::vector<bool>> seen(3, std::vector<bool>(kEach, false));
    int lines = 0;
    for (const std::string& line : Lines(ReadAll(path))) {
        if (Blank(line))
            continue;
        const auto o = Parse(line);
        // Two lines mixed together would not parse. It has to stop here, since the object is used
        // right after.
        ASSERT_TRUE(o.has_value()) << line.substr(0, 200);
        const int writer = o->value("address").toInt();
        const int n = o->value("chunks").toInt();
        // Checked before the numbers are used as indexes: a garbled line must fail the test, not
        // write outside the table.
        ASSERT_TRUE(writer >= 1 && writer <= 2 && n >= 0 && n < kEach);
        EXPECT_FALSE(seen[writer][n]);
        seen[writer][n] = true;
        ++lines;
    }
    // With no line seen twice and all numbers in range, 800 lines mean that each one arrived
    // exactly once.
    EXPECT_EQ(lines, 2 * kEach);
}

// A writer killed at any moment leaves whole lines only: each round kills one mid-run.
TEST(AppendToHistory, AKilledWriterNeverLeavesAPartialLine) {
    TempDir dir;
    const std::string path = dir / "writes.jsonl";
    // The file is kept between rounds, so each writer starts on what the killed one left behind.
    for (int round = 0; round < 60; ++round) {
        std::error_code ec;
        const uintmax_t before =
            std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            AppendLines(path, 1, 0);
        // Until it has written some more (a hang guard, not a timing).
        for (int i = 0; i < 2000; ++i) {
            // In the first round the file may not be there yet. This form reports that through ec
            // instead of throwing, and its return value is then the largest number, so ec has to
            // be looked at before the size.
            const uintmax_t now = std::filesystem::file_size(path, ec);
            if (!ec && now > before + 20'000)
                break;
            // At most 2000 sleeps of a millisecond; after that the writer is killed however much
            // it has written.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waiting for the killed writer also makes sure that it is gone before the next round
        // measures the file.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A writer that had ended by itself, with code 2 after a failed append, would show as
        // exited and not as killed.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    const std::string text = ReadAll(path);
    ASSERT_FALSE(text.empty());
    // Checked on the text, because splitting into lines hides whether the last one had its line
    // end.
    EXPECT_EQ(text.back(), '\n');
    int lines = 0;
    for (const std::string& line : Lines(text)) {
        if (Blank(line))
            continue;
        EXPECT_TRUE(Parse(line).has_value()) << line.substr(0, 200);
        ++lines;
    }
    // For information only: how many lines there are depends on the speed of the machine, so no
    // number is demanded.
    std::printf("killed writers left %d whole lines in %zu bytes\n", lines, text.size());
}

// The history command reads its lines back with our own parser: every object Qt's JSON reader
// reads, it reads with the same strings and numbers; what RFC 8259 refuses it refuses (Qt lets
// some of it pass).
TEST(JsonReadBack, ReadsWhatQtReadsAndRefusesWhatTheGrammarRefuses) {
    // 60 levels must be read, while the 70 among the refused texts must not, so the limit on
    // nesting lies between them.
    const std::string deep = std::string(60, '[') + std::string(60, ']');
    // Where a name occurs twice both parsers must settle on the same value, and it counts as one
    // member.
    const std::vector<std::string> objects = {
        R"({"time":"2026-12-16T10:00:00Z","size":32768,"seconds":17.4,"address":5})",
        R"(  {"a":null,"b":true,"c":false,"d":[1,{"e":[]}],"f":{}}  )",
        R"({"esc":"q\"b\\s\/n\n t\t u\u0416 \ud83d\ude00 x"})",
        R"({"num":-0.5e+3,"zero":0,"big":1e308})",
        R"({"name":"ÿ raw UTF-8 Ж"})",
        R"({})",
        R"({"same":1,"same":2})",
        "{\"a\":" + deep + "}",
    };
    for (const std::string& text : objects) {
        SCOPED_TRACE(text);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        const std::optional<history::JsonObject> ours = history::ParseJsonObject(text);
        ASSERT_TRUE(ours.has_value());
        const QJsonObject o = doc.object();
        // Equal sizes together with the loop below mean that no member was lost or invented.
        ASSERT_EQ(ours->size(), static_cast<size_t>(o.size()));
        for (const auto& [key, member] : *ours) {
            const QJsonValue v = o.value(QString::fromStdString(key));
            switch (member.kind) {
                case history::JsonMember::Kind::String:
                    EXPECT_EQ(QString::fromStdString(member.text), v.toString()) << key;
                    break;
                case history::JsonMember::Kind::Number:
                    // Compared exactly, not within a tolerance: both have to turn the text into
                    // the very same double.
                    EXPECT_EQ(member.number, v.toDouble()) << key;
                    break;
                case history::JsonMember::Kind::True:
                case history::JsonMember::Kind::False:
                    EXPECT_TRUE(v.isBool()) << key;
                    break;
                case history::JsonMember::Kind::Null:
                    EXPECT_TRUE(v.isNull()) << key;
                    break;
                case history::JsonMember::Kind::Composite:
                    EXPECT_TRUE(v.isArray() || v.isObject()) << key;
                    break;
            }
        }
    }
    // Each text breaks one rule, such as a comma before the brace, a leading zero, a point without
    // digits, or a raw tab in a string. An array or a string alone is valid JSON but not an
    // object. The 100000 open brackets must be given up at the nesting limit, before recursion
    // could use up the stack.
    const std::vector<std::string> refused = {
        R"({"a":1,})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":-})",
        R"({"a":"open})",
        R"({"a":1} x)",
        R"([1,2])",
        R"("text")",
        R"({"a" 1})",
        R"({'a':1})",
        R"({"a":tru})",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        "",
        R"({"half":{"b":1)",
        "{\"a\":\"tab\tin\"}",
        "{\"a\":" + std::string(70, '[') + std::string(70, ']') + "}",  // nesting is bounded
        "{\"a\":" + std::string(100000, '['),
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(history::ParseJsonObject(text).has_value()) << text.substr(0, 40);
    // A lone surrogate has no UTF-8 form: it reads as U+FFFD.
    const auto lone = history::ParseJsonObject(R"({"a":"x\ud800y"})");
    // The surrogate alone does not spoil the object; the letters on either side of it stay.
    ASSERT_TRUE(lone.has_value());
    EXPECT_EQ(lone->at("a").text, "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace brandwick::testing
