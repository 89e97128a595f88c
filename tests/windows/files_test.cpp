// The loader's files on Windows: paths in Cyrillic reach the system as UTF-16, a changed file is
// told by its index and write time, the history goes to %APPDATA%.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "files/file_read.h"
#include "history/write_history.h"
#include "image/firmware_image.h"
#include "text/texts.h"
#include "text/wide_text.h"
#include "windows_files.h"

namespace brandwick {
namespace {

using wintest::ReadFile;
using wintest::TempDir;
using wintest::WriteFile;

// A repeatable pattern: 1, 8, 15 and so on. As 7 is odd, every byte value comes once in each run
// of 256, so a read displaced by less than that shows up, and two calls with one length give
// identical contents.
std::string Bytes(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7 + 1) & 0xFF);
    return out;
}

TEST(WindowsFiles, AFirmwareFileInACyrillicFolderLoads) {
    TempDir dir;
    struct Case {
        const char8_t* name;
        std::string text;
        // 300 bytes fill 18 rows and part of a 19th, hence 304; the four data bytes of the hex
        // record take one row, hence 16.
        uint32_t size;  // whole rows of 16 bytes
        // The byte at offset 1: 1 * 7 + 1 = 8 from Bytes, and 2 from the hex record's data 01 02
        // 03 04.
        uint8_t second;
    };
    const std::vector<Case> cases = {
        {u8"образ.bin", Bytes(300), 304, 8},
        {u8"образ.hex", ":0400000001020304F2\r\n:00000001FF\r\n", 16, 2},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        SCOPED_TRACE(path);
        WriteFile(path, c.text);
        auto image = std::make_unique<FirmwareImage>();
        const ImageOpenOutcome outcome = OpenImageFile(*image, path);
        EXPECT_TRUE(outcome.loaded) << outcome.errorText;
        EXPECT_EQ(outcome.labelText, path);
        EXPECT_EQ(image->sizeBytes, c.size);
        EXPECT_EQ(image->bytes.data()[1], c.second);
        // A file nobody has touched since loading must not count as changed.
        EXPECT_FALSE(ImageFileChanged(*image));
    }
}

TEST(WindowsFiles, RefusalsNameWhatIsWrong) {
    TempDir dir;
    // A folder with an image's extension, so that the name alone cannot tell it from a file.
    std::filesystem::create_directories(dir.Path() / u8"папка.hex");
    struct Case {
        std::string path;
        std::string error;
    };
    // Windows has separate error codes for a missing file and for a missing folder on the way to
    // it; both must end in the same text.
    const std::vector<Case> cases = {
        {dir.File(u8"нет.hex"), texts::FirmwareCannotOpenText(texts::kFirmwareNotFound)},
        {dir.File(u8"нет/нет.hex"), texts::FirmwareCannotOpenText(texts::kFirmwareNotFound)},
        {dir.File(u8"папка.hex"), texts::FirmwareCannotOpenText(texts::kFirmwareIsFolder)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto image = std::make_unique<FirmwareImage>();
        const ImageOpenOutcome outcome = OpenImageFile(*image, c.path);
        EXPECT_FALSE(outcome.loaded);
        EXPECT_EQ(outcome.errorText, c.error);
    }
}

// Each way a loaded file can change under the loader, with its size kept.
TEST(WindowsFiles, AChangedFileIsToldByItsIndexAndWriteTime) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and get the folder and the path
        // as arguments.
        void (*change)(const TempDir& dir, const std::string& path);
    };
    const std::vector<Case> cases = {
        {"written again with an older write time",
         [](const TempDir&, const std::string& path) {
             // The same bytes that were loaded, so neither size nor contents can give the change
             // away.
             WriteFile(path, Bytes(256));
             // Asking for attribute access alone is enough to set the time, and it does not take
             // part in the sharing check, so share mode 0 does not clash with the handle the
             // loader holds.
             const HANDLE h = ::CreateFileW(WideFromUtf8(path).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
             // A failed ASSERT leaves only this lambda; the test goes on to its own check
             // afterwards.
             ASSERT_NE(h, INVALID_HANDLE_VALUE);
             FILETIME old{};
             // A check that looked only for a later write time would miss this one.
             old.dwHighDateTime = 0x01D00000;  // 2014
             ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &old));
             ::CloseHandle(h);
         }},
        // As editors save: the old file moved aside, the new one moved in. (Wine refuses to
        // replace a file another handle holds, which Windows allows with FILE_SHARE_DELETE.)
        {"replaced by another file",
         [](const TempDir& dir, const std::string& path) {
             // Created while the old file still exists, so the two cannot share an index.
             const std::string other = dir.File(u8"другой.bin");
             WriteFile(other, Bytes(256));
             // With no flags the move does not replace an existing target, so the old file must
             // give up its name before the new one can take it.
             ASSERT_TRUE(::MoveFileExW(WideFromUtf8(path).c_str(),
                                       WideFromUtf8(dir.File(u8"старый.bin")).c_str(), 0));
             ASSERT_TRUE(::MoveFileExW(WideFromUtf8(other).c_str(), WideFromUtf8(path).c_str(), 0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, declared before the image so that the image is destroyed
        // before the folder is removed.
        TempDir dir;
        const std::string path = dir.File(u8"образ.bin");
        WriteFile(path, Bytes(256));
        auto image = std::make_unique<FirmwareImage>();
        ASSERT_TRUE(OpenImageFile(*image, path).loaded);
        // Shows that the answer after the change comes from the change itself.
        ASSERT_FALSE(ImageFileChanged(*image));
        // The loader keeps the file open meanwhile; others may still replace or remove it.
        c.change(dir, path);
        EXPECT_TRUE(ImageFileChanged(*image));
    }
}

TEST(WindowsFiles, ReadAtReadsAnyStretch) {
    TempDir dir;
    const std::string path = dir.File(u8"данные.bin");
    const std::string bytes = Bytes(10000);
    WriteFile(path, bytes);
    const int fd = OpenForReading(path);
    ASSERT_GE(fd, 0);
    struct Case {
        long long offset;
        size_t count;
        long long got;
    };
    // In turn: the whole file, a stretch running past the end and cut to the 1000 bytes left, a
    // start exactly at the end, a start beyond it, and an odd offset with an odd length. Reading
    // at or past the end gives 0, not an error.
    for (const Case& c : std::vector<Case>{{0, 10000, 10000},
                                           {9000, 5000, 1000},
                                           {10000, 10, 0},
                                           {12345, 10, 0},
                                           {1, 4097, 4097}}) {
        SCOPED_TRACE(c.offset);
        std::string buffer(c.count, '\0');
        ASSERT_EQ(ReadAt(fd, buffer.data(), c.count, c.offset), c.got);
        // The offset is held to 10000 because substr throws for a start beyond the size, while a
        // start equal to it gives an empty string, which is what the row at 12345 needs.
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(c.got)),
                  bytes.substr(static_cast<size_t>(std::min<long long>(c.offset, 10000)),
                               static_cast<size_t>(c.got)));
    }
    FileFacts facts;
    ASSERT_EQ(FactsOfOpen(fd, facts), 0);
    EXPECT_EQ(facts.kind, FileKind::Regular);
    EXPECT_EQ(facts.size, 10000u);
    // Asked by path this time: the open descriptor and the name must give the same index and
    // device for one file.
    FileFacts again;
    ASSERT_EQ(FactsOfPath(path, again), 0);
    EXPECT_EQ(again.index, facts.index);
    EXPECT_EQ(again.device, facts.device);
    // The descriptor is a bare int that nothing else closes, and the folder is removed when the
    // test ends.
    CloseDescriptor(fd);
}

TEST(WindowsFiles, TheHistoryGoesToAppDataAndIntoCyrillicFolders) {
    TempDir dir;
    // Set before the default path is asked for, since that path is built from it.
    ASSERT_EQ(::_wputenv_s(L"APPDATA", WideFromUtf8(dir.File(u8"Роуминг")).c_str()), 0);
    const std::string path = history::DefaultHistoryPath();
    EXPECT_EQ(path, dir.File(u8"Роуминг") + "\\brandwick\\writes.jsonl");
    // Neither folder in the path exists yet, and the call with true must still succeed; the next
    // one passes false and finds them there. An empty string means success.
    ASSERT_EQ(history::AppendToHistory(path, "{\"a\":1}\n", true), "");
    ASSERT_EQ(history::AppendToHistory(path, "{\"a\":2}\n", false), "");
    EXPECT_EQ(ReadFile(path), "{\"a\":1}\n{\"a\":2}\n");
    // A line cut short before starts the next one on a line of its own.
    WriteFile(path, "{\"cut");
    ASSERT_EQ(history::AppendToHistory(path, "{\"a\":3}\n", false), "");
    // The cut fragment is kept as it was and only gets the newline it lacked.
    EXPECT_EQ(ReadFile(path), "{\"cut\n{\"a\":3}\n");
    const std::string missing = dir.File(u8"нет/writes.jsonl");
    // With false a missing folder is an error, and its text must name the path.
    const std::string error = history::AppendToHistory(missing, "{}\n", false);
    EXPECT_NE(error.find(missing), std::string::npos) << error;
}

}  // namespace
}  // namespace brandwick
