// Reading the history back: lines in pieces with a cap on their length, the newest found from
// the end, numbers held to their ranges, what is written out valid UTF-8, and only a regular
// file opened (never waited on).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "history/last_write.h"
#include "history/write_history.h"
#include "support/bounded_child.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

using history::HistoryEntry;
using history::kLongestLine;

// The bytes of a file in memory; tells the lowest offset read.
class MemorySource final : public history::HistorySource {
  public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t Size() const override { return bytes_.size(); }
    // Gives at most count bytes and fewer near the end, as a read of a real file may, and 0 at or
    // past the end. The error parameter has no name because memory cannot fail to be read.
    long long ReadAt(char* buffer, size_t count, uint64_t offset, int&) override {
        // Noted before the end check, so it tells where reading was asked to begin, not what was
        // delivered.
        lowest = std::min(lowest, offset);
        if (offset >= bytes_.size())
            return 0;
        // With 10 bytes held, a request for 4 at offset 8 gives 2. The subtraction cannot wrap,
        // since offsets at or past the end have already returned.
        const size_t n = std::min<size_t>(count, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return static_cast<long long>(n);
    }
    // Starts at the largest value, so the first read of all sets it.
    uint64_t lowest = UINT64_MAX;

  private:
    std::string bytes_;
};

// Builds the line with the program's own writer, so these tests read what is really written. The
// number n goes into the time, the port and the address, which makes lines with different n
// differ.
std::string Entry(int n, const std::string& file = "/home/op/fw.hex") {
    history::WriteRecord r;
    r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797448340 + n));
    r.program = "brandwick-cli";
    r.version = "1.4";
    r.port = "COM" + std::to_string(n);
    r.device = "/dev/ttyUSB0";
    r.address = static_cast<uint32_t>(n);
    r.file = file;
    r.imageBytes = 1024;
    r.sha256 = std::string(64, 'a');
    // Written with three decimals, as 1.250; the range test below searches for that very text.
    r.seconds = 1.25;
    std::string line = history::HistoryLine(r);
    // Taken off so that each case can choose its own line end: LF, CR LF or none.
    line.pop_back();  // its "\n"
    return line;
}

struct Read {
    std::vector<std::string> json;
    history::HistoryCounts counts;
};

// Collects the text of the entries from the given offset on. The callback answers true each time,
// so the reading goes on to the end of the source.
Read ReadFrom(history::HistorySource& source, uint64_t from) {
    Read r;
    int error = 0;
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function returning
    // Read cannot do.
    EXPECT_TRUE(history::ReadHistory(
        source, from,
        [&r](const HistoryEntry& e) {
            r.json.push_back(e.json);
            return true;
        },
        r.counts, error));
    return r;
}

// The same file read whole and read for its newest N: the same entries, the last N of them.
TEST(HistoryReader, ReadWholeOrFromTheEndTheEntriesAgree) {
    const std::string a = Entry(1), b = Entry(2), c = Entry(3);
    // A valid entry padded to exactly the longest line, and one byte over it.
    std::string longest = Entry(4);
    // The blanks go in right after the opening brace, where JSON allows them, so the line stays a
    // valid entry while its size becomes exactly kLongestLine. An entry must be shorter than that
    // limit, or the unsigned subtraction wraps.
    longest.insert(1, kLongestLine - longest.size(), ' ');
    // One more blank in front is still valid JSON, so nothing but the length can make this line
    // damaged.
    const std::string tooLong = " " + longest;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
        // How many damaged lines the reading from offset 0 must count. Blank lines are neither
        // entries nor damage.
        size_t damaged;
    };
    // The three damaged lines are a lone brace, the first 30 bytes of an entry, and an entry with
    // an x after it. A line over the limit counts once, however many times the limit it is long,
    // and the reading picks up again at the line after it.
    const std::vector<Case> cases = {
        {"plain lines", a + "\n" + b + "\n" + c + "\n", {a, b, c}, 0},
        {"CR LF line ends", a + "\r\n" + b + "\r\n", {a, b}, 0},
        {"no line end after the last", a + "\n" + b, {a, b}, 0},
        {"blank lines and a line of blanks", "\n" + a + "\n\n      \n" + b + "\n\n", {a, b}, 0},
        {"damaged lines between",
         "{\n" + a + "\n" + b.substr(0, 30) + "\n" + c + "x\n" + c + "\n",
         {a, c},
         3},
        {"a line of the longest length", a + "\n" + longest + "\n", {a, longest}, 0},
        {"a line longer than that", a + "\n" + tooLong + "\n" + b + "\n", {a, b}, 1},
        {"a long line without a line end", a + "\n" + std::string(3 * kLongestLine, 'x'), {a}, 1},
        {"a long line of zeros first", std::string(200000, '\0') + "\n" + a + "\n", {a}, 1},
        {"only damage", std::string(kLongestLine * 2, '\n') + "x", {}, 1},
        {"empty", "", {}, 0},
    };
    // From here c is the case and hides the third entry's text of the same name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource whole(c.text);
        const Read all = ReadFrom(whole, 0);
        EXPECT_EQ(all.json, c.entries);
        EXPECT_EQ(all.counts.entries, c.entries.size());
        EXPECT_EQ(all.counts.damaged, c.damaged);
        // Goes one past the number of entries, so asking for more than there are must give them
        // all. For a file without entries this still runs once, with n = 1, and must succeed with
        // nothing to show.
        for (size_t n = 1; n <= c.entries.size() + 1; ++n) {
            SCOPED_TRACE(n);
            MemorySource source(c.text);
            uint64_t start = 0;
            int error = 0;
            ASSERT_TRUE(history::StartOfLastEntries(source, n, start, error));
            // The entries alone are compared here; how many damaged lines lie after the start is
            // left open.
            const Read newest = ReadFrom(source, start);
            // With two entries, n = 1 shows the last one, and both n = 2 and n = 3 show the two.
            const size_t shown = std::min(n, c.entries.size());
            EXPECT_EQ(newest.json,
                      std::vector<std::string>(c.entries.end() - static_cast<long>(shown),
                                               c.entries.end()));
        }
    }
}

// --last N reads the end of the file, not what lies before the lines it shows.
TEST(HistoryReader, TheNewestAreFoundWithoutReadingTheRest) {
    std::string text;
    // The size is tested before each append, so the text ends at 8 MiB or a little over, far more
    // than the two lines asked for.
    for (int i = 0; text.size() < (8u << 20); ++i)
        text += Entry(i) + "\n";
    // The text ends in a line end here, so this is the offset of the first of the two newest
    // lines, and the start found must equal it exactly.
    const size_t oldStart = text.size();
    text += Entry(100001) + "\n" + Entry(100002) + "\n";
    MemorySource source(text);
    uint64_t start = 0;
    int error = 0;
    ASSERT_TRUE(history::StartOfLastEntries(source, 2, start, error));
    EXPECT_EQ(start, oldStart);
    // Allows reading to begin up to 131072 bytes before the wanted start. The allowance is added
    // on the left rather than subtracted on the right, so unsigned numbers cannot wrap.
    EXPECT_GE(source.lowest + 2 * 64 * 1024, oldStart);
}

TEST(HistoryReader, NumbersOutOfTheirRangesAreDamage) {
    const std::string good = Entry(5);
    // Changes one member of a good line and leaves the rest, so a refusal can come only from that
    // member. The find is checked because a text that is not there would otherwise test nothing;
    // replace would throw on npos.
    const auto with = [&good](const std::string& from, const std::string& to) {
        std::string line = good;
        const size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return line.replace(at, from.size(), to);
    };
    struct Case {
        std::string line;
        bool entry;
    };
    // The size takes whole numbers from 0 to 4294967295, the largest that 32 bits hold, and one
    // more is refused. The form does not matter: 1e3 is the whole number 1000. 1e400 is too big
    // for a double and must not slip through as infinity. A serial may stand in place of the
    // address, but a bad serial spoils the line even beside a good address.
    const std::vector<Case> cases = {
        {good, true},
        {with("\"size\":1024", "\"size\":0"), true},
        {with("\"size\":1024", "\"size\":4294967295"), true},
        {with("\"size\":1024", "\"size\":1e3"), true},
        {with("\"size\":1024", "\"size\":1e400"), false},
        {with("\"size\":1024", "\"size\":-1e400"), false},
        {with("\"size\":1024", "\"size\":-1"), false},
        {with("\"size\":1024", "\"size\":4294967296"), false},
        {with("\"size\":1024", "\"size\":10.5"), false},
        {with("\"size\":1024", "\"size\":\"1024\""), false},
        {with("\"address\":5", "\"address\":1e10"), false},
        {with("\"address\":5", "\"address\":-5"), false},
        {with("\"address\":5", "\"serial\":16777215"), true},
        {with("\"address\":5", "\"serial\":1e400"), false},
        {with("\"address\":5", "\"address\":5,\"serial\":-1"), false},
        {with("\"seconds\":1.250", "\"seconds\":0"), true},
        {with("\"seconds\":1.250", "\"seconds\":1e400"), false},
        {with("\"seconds\":1.250", "\"seconds\":-0.5"), false},
        {with("\"seconds\":1.250", "\"seconds\":2e9"), false},
        {with("\"exit_code\":0", "\"exit_code\":1e999"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(history::ParseHistoryLine(c.line).has_value(), c.entry);
    }
}

// Decodes and encodes again: a byte that is no UTF-8 becomes U+FFFD on the way, so the result
// differs from the input. A lone \xCF, for example, comes back as the three bytes EF BF BD.
bool ValidUtf8(const std::string& s) {
    // The length is given, so a NUL inside the text does not end it early.
    const QByteArray bytes(s.data(), static_cast<qsizetype>(s.size()));
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// What is written out is valid UTF-8 and valid JSON: every byte that is no UTF-8 as \ufffd (as
// the writer writes it), and a NUL in a name stays escaped, the name whole.
TEST(HistoryReader, WhatIsWrittenOutIsValidUtf8) {
    struct Case {
        const char* name;
        std::string file;     // as it stands in the line, between its quotes
        std::string json;     // as it is written out
        std::string decoded;  // the name as read
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // There is one replacement for each bad byte, not for each bad sequence: the surrogate's three
    // bytes give three. The literal of the overlong slash is split because b is a hex digit and
    // would be taken into the escape before it. The name with a NUL has its length of 7 spelled
    // out, or it would end after the a.
    const std::vector<Case> cases = {
        {"a byte of code page 1251", "/fw/\xCF\xF0.hex", "/fw/\\ufffd\\ufffd.hex",
         "/fw/" + fffd + fffd + ".hex"},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         "a\\ufffd\\ufffdb", "a" + fffd + fffd + "b"},
        {"a surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd", fffd + fffd + fffd},
        {"a sequence cut short", "\xE2\x82", "\\ufffd\\ufffd", fffd + fffd},
        {"well-formed UTF-8 stays", "/прошивка/\xF0\x9F\x98\x80.hex",
         "/прошивка/\xF0\x9F\x98\x80.hex", "/прошивка/\xF0\x9F\x98\x80.hex"},
        {"an escaped NUL", "a\\u0000b.hex", "a\\u0000b.hex", std::string("a\0b.hex", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // FILE is a placeholder. The bytes under test are put into the finished line, since the
        // writer would already have escaped the bad ones.
        const std::string line = Entry(7, "FILE");
        // Searched with its quotes, so the match is the value and at + 1 is its first character;
        // the 4 below is the length of FILE.
        const size_t at = line.find("\"FILE\"");
        ASSERT_NE(at, std::string::npos);
        std::string stored = line;
        stored.replace(at + 1, 4, c.file);
        const std::optional<HistoryEntry> e = history::ParseHistoryLine(stored);
        ASSERT_TRUE(e.has_value());
        // Made from the same line, so everything outside the name must come back byte for byte.
        std::string expected = line;
        expected.replace(at + 1, 4, c.json);
        EXPECT_EQ(e->json, expected);
        EXPECT_TRUE(ValidUtf8(e->json));
        QJsonParseError error{};
        // Qt's parser is a second judge, independent of the reader under test, and must decode the
        // same name.
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray(e->json.data(), static_cast<qsizetype>(e->json.size())), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(e->fields.at("file").text, c.decoded);
        EXPECT_EQ(doc.object().value(QLatin1String("file")).toString().toStdString(), c.decoded);
    }
}

// Only a regular file is read; a FIFO, a device or a folder is refused at once, never waited on.
TEST(HistoryReader, OnlyARegularFileIsOpened) {
    TempDir dir;
    std::ofstream(dir / "writes.jsonl") << Entry(1) << "\n";
    std::filesystem::create_symlink(dir / "writes.jsonl", dir / "link");
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so an open that waits would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        history::HistoryOpen result;
    };
    // A link to a regular file counts as that file. A path that is not there has a result of its
    // own, apart from things that are there but are not regular files.
    const std::vector<Case> cases = {
        {dir / "writes.jsonl", history::HistoryOpen::Opened},
        {dir / "link", history::HistoryOpen::Opened},
        {dir / "none.jsonl", history::HistoryOpen::Missing},
        {dir.Path().string(), history::HistoryOpen::NotRegular},
        {dir / "fifo", history::HistoryOpen::NotRegular},
        {"/dev/zero", history::HistoryOpen::NotRegular},
        {"/dev/null", history::HistoryOpen::NotRegular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Done in a child with a time limit, so an open that blocks fails its case instead of
        // stopping the whole run.
        const std::optional<std::string> got = RunInChild(
            [&c] {
                // Begins as Failed, which no case expects, so a result left unset is noticed.
                history::HistoryOpen result = history::HistoryOpen::Failed;
                int error = 0;
                const auto source = history::OpenHistoryFile(c.path, result, error);
                // Sends both answers back as text: the result's number, and whether there is a
                // source. Opened must come with one, the other results without.
                return std::to_string(static_cast<int>(result)) + (source ? " open" : "");
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(got.has_value()) << "blocked or crashed";
        EXPECT_EQ(*got, std::to_string(static_cast<int>(c.result)) +
                            (c.result == history::HistoryOpen::Opened ? " open" : ""));
    }
}

// A sparse file far larger than the memory the reading may take: one damaged line of zeros,
// then the entry after it, from the start and from the end.
TEST(HistoryReader, MemoryStaysFlatWhateverTheFileHolds) {
    TempDir dir;
    const std::string path = dir / "sparse.jsonl";
    // The leading line end closes the line of zeros, so the entry stands on a line of its own.
    const std::string tail = "\n" + Entry(9) + "\n";
    {
        // The inner block closes the stream, so all bytes are in the file before the child opens
        // it.
        std::ofstream f(path, std::ios::binary);
        // Seeking past the end and writing one byte leaves a hole that reads as zeros: 512 MiB in
        // size, with little of it on the disk where the file system keeps holes.
        f.seekp((512ll << 20) - 1);
        f.put('\0');
        f << tail;
    }
    const std::optional<std::string> got = RunInChild(
        [&path] {
            history::HistoryOpen result = history::HistoryOpen::Failed;
            int error = 0;
            const auto source = history::OpenHistoryFile(path, result, error);
            if (!source)
                return std::string("not opened");
            const Read all = ReadFrom(*source, 0);
            uint64_t start = 0;
            if (!history::StartOfLastEntries(*source, 1, start, error))
                return std::string("not read from the end");
            const Read last = ReadFrom(*source, start);
            // Entries and damaged lines of the whole reading, then the same two for the reading
            // from the end.
            return std::to_string(all.counts.entries) + " " + std::to_string(all.counts.damaged) +
                   " " + std::to_string(last.counts.entries) + " " +
                   std::to_string(last.counts.damaged);
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(got.has_value()) << "ran out of memory or time";
    // The last 0 shows that the start found lies after the zeros; the line of zeros is counted in
    // the whole reading alone.
    EXPECT_EQ(*got, "1 1 1 0");
}

// A poll asks whether the instrument's last write left its flash whole: only the newest line of
// that very instrument (its port or device, and its address or serial number) counts.
TEST(LastWriteTo, TheNewestLineOfThatInstrumentCounts) {
    // Unlike Entry, this keeps the line end, so the lines can simply be joined. Members not set
    // here keep their defaults.
    const auto line = [](const std::string& port, const std::string& device, bool bySerial,
                         uint32_t number, history::WriteResult result, const std::string& file) {
        history::WriteRecord r;
        r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797448340));
        r.program = "brandwick-cli";
        r.port = port;
        r.device = device;
        r.bySerial = bySerial;
        r.address = number;
        r.file = file;
        r.result = result;
        return history::HistoryLine(r);
    };
    using R = history::WriteResult;
    // The order is the test: a later line is a newer one. Address 5 was done and then cancelled,
    // address 6 lost its link and was then done, so neither the first match nor the best result
    // may win. The damaged line between them must not stop the search.
    const std::string text = line("COM3", "/dev/ttyUSB0", false, 5, R::Done, "/fw/old.hex") +
                             line("COM3", "/dev/ttyUSB0", false, 5, R::Cancelled, "/fw/new.hex") +
                             "{damaged\n" +
                             line("COM3", "/dev/ttyUSB0", false, 6, R::LinkLost, "/fw/a.hex") +
                             line("COM3", "/dev/ttyUSB0", false, 6, R::Done, "/fw/b.hex") +
                             line("/dev/pts/4", "/dev/pts/4", true, 5, R::Refused, "/fw/c.hex");
    struct Case {
        history::InstrumentKey key;
        const char* result;  // nullptr: no entry
        const char* file;
    };
    // The port or the device is enough, together with the number: COM9 still matches through
    // /dev/ttyUSB0. The last key has address 5, but neither its port nor its device is in the
    // text, so it finds nothing.
    const Case cases[] = {
        {{"COM3", "/dev/ttyUSB0", false, 5}, "cancelled", "/fw/new.hex"},
        {{"COM9", "/dev/ttyUSB0", false, 5}, "cancelled", "/fw/new.hex"},  // by its device
        {{"COM3", "/dev/ttyUSB0", false, 6}, "done", "/fw/b.hex"},
        {{"/dev/pts/4", "/dev/pts/4", true, 5}, "refused", "/fw/c.hex"},
        {{"/dev/pts/4", "/dev/pts/4", false, 5}, nullptr, ""},  // an address is no serial
        {{"COM4", "/dev/ttyUSB1", false, 5}, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.port + " " + std::to_string(c.key.address));
        MemorySource source(text);
        int error = 0;
        const std::optional<history::LastWrite> last = history::LastWriteTo(source, c.key, error);
        // No entry is an answer of its own, told by an empty optional.
        ASSERT_EQ(last.has_value(), c.result != nullptr);
        if (!last)
            continue;
        EXPECT_EQ(last->result, c.result);
        EXPECT_EQ(last->file, c.file);
        // Of the results here only done means that the flash is whole; cancelled and refused do
        // not.
        EXPECT_EQ(last->Complete(), std::string(c.result) == "done");
        EXPECT_EQ(last->time, "2026-12-16T19:12:20Z");
    }
}

}  // namespace
}  // namespace brandwick::testing
