// The open procedure on real files: kinds, the raw tail, refusals, releasing the old file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "support/image_files.h"
#include "test_files.h"

namespace brandwick {
namespace {

using testing::AgeBySecond;

// The image these tests load into: one for the whole file, as a program keeps one across loads
// (large: on the heap).
FirmwareImage& Image() {
    // Built on the first call and not deleted, so it lives until the process ends and carries its
    // state from one test to the next. The fixture's SetUp resets the parts that the tests rely
    // on.
    static FirmwareImage* const image = new FirmwareImage();
    return *image;
}

using test::HexData;
using test::HexEnd;
using test::HexLinear;
using test::HexRecord;
using test::HexSegment;
using test::OpenDescriptorsOf;
using test::Pattern;
using test::TempDir;
using test::WriteFile;

const std::string kTooLarge = "Файл прошивки больше памяти прибора (1024000 байт)";
const std::string kNoData = "В файле прошивки нет данных для записи";
const std::string kUnknownKind = "Неизвестный тип файла прошивки (нужен .hex или .bin)";

// Copies n bytes of the image from an offset, as a string that compares directly with what Pattern
// returns. Nothing checks the range: from + n must stay within Image().bytes.
std::string ImageText(uint32_t from, size_t n) {
    return std::string(reinterpret_cast<const char*>(Image().bytes.data()) + from, n);
}

// Looks at the whole buffer and not just the first sizeBytes, so bytes left behind beyond the
// counted rows are found too.
bool ImageIsBlank() {
    return std::all_of(Image().bytes.begin(), Image().bytes.end(),
                       [](uint8_t b) { return b == 0xFF; });
}

// Gives each test a folder of its own and a shared image with no file loaded. SetUp clears the
// file's details and the counters but leaves bytes and hexText as the previous test left them, so
// a test may only rely on those after a load of its own.
class OpenImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Image().fileHandle.Reset();
        Image().filePath.clear();
        Image().fileExtension.clear();
        Image().fileKind = ImageFileKind::None;
        // A folder that no test opens from, so a lastDirectory that an open failed to update
        // stands out.
        Image().lastDirectory = "/start";
        Image().sizeBytes = Image().rowCount = Image().lastRow = 0;
    }
    // Runs before the fixture's members are destroyed, so the image no longer holds a file open
    // when dir goes away.
    void TearDown() override { Image().fileHandle.Reset(); }

    // Writes a small good Intel HEX file and loads it.
    std::string LoadGoodFile(const std::string& name = "good.hex") {
        // The 20 bytes take two rows, hence 32 below. The checks are EXPECT and not ASSERT because
        // ASSERT may only be used in functions that return void.
        const std::string path = dir.File(name);
        WriteFile(path, HexData(0, Pattern(20)) + HexEnd());
        const ImageOpenOutcome o = OpenImageFile(Image(), path);
        EXPECT_TRUE(o.loaded);
        EXPECT_EQ(Image().sizeBytes, 32u);
        return path;
    }

    // Checks what refused and unopenable files have in common: no file is loaded and writing is
    // disabled. The bytes and counters are left to the caller, since a refused file clears them
    // and a file that can't be opened leaves them alone. The error text is also the caller's to
    // check.
    void ExpectEmpty(const ImageOpenOutcome& o) {
        EXPECT_FALSE(o.loaded);
        EXPECT_EQ(o.labelText, "");
        EXPECT_TRUE(o.disableWriteButton);
        EXPECT_FALSE(Image().Loaded());
        EXPECT_EQ(Image().filePath, "");
        EXPECT_EQ(Image().fileExtension, "");
        EXPECT_EQ(Image().fileKind, ImageFileKind::None);
    }

    test::TempDir dir;
};

// The letter case of an extension doesn't matter for the kind, but fileExtension keeps it as
// spelled: BIN stays BIN. Extensions other than bin and hex are taken too, such as Bak for raw and
// h86 for Intel HEX.
TEST_F(OpenImageTest, ExtensionChoosesTheKind) {
    const std::string raw = Pattern(32);
    const std::string hex = HexData(0, raw) + HexEnd();
    struct Case {
        std::string name;
        std::string extension;
        ImageFileKind kind;
    };
    const Case cases[] = {
        {"fw.BIN", "BIN", ImageFileKind::Raw},
        {"fw.bin", "bin", ImageFileKind::Raw},
        {"fw.Bak", "Bak", ImageFileKind::Raw},
        {"fw.HEX", "HEX", ImageFileKind::IntelHex},
        {"fw.hex", "hex", ImageFileKind::IntelHex},
        {"fw.h86", "h86", ImageFileKind::IntelHex},
        {"old.hex.bin", "bin", ImageFileKind::Raw},
        {"d.hex/fw.bin", "bin", ImageFileKind::Raw},
        // Only the file's own name has an extension: a dot in a folder's name is none.
        {"dir.b/firmware", "", ImageFileKind::None},
        {"d.bin/fw", "", ImageFileKind::None},
        {"d.bin/fw-hex", "", ImageFileKind::None},
        {"fw.txt", "", ImageFileKind::None},
        {"firmware", "", ImageFileKind::None},
        {"fw.", "", ImageFileKind::None},
    };
    // WriteFile below needs these folders, as some cases name a file inside them.
    for (const char* folder : {"dir.b", "d.bin", "d.hex"})
        mkdir(dir.File(folder).c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        // Files of an unknown kind get the raw bytes; their content plays no part, as the name
        // alone has them refused.
        WriteFile(path, c.kind == ImageFileKind::IntelHex ? hex : raw);
        const ImageOpenOutcome o = OpenImageFile(Image(), path);
        if (c.kind == ImageFileKind::None) {
            ExpectEmpty(o);
            EXPECT_EQ(o.errorText, kUnknownKind);
            // A refused file must not stay open.
            EXPECT_EQ(OpenDescriptorsOf(path), 0);
            continue;
        }
        EXPECT_TRUE(o.loaded);
        EXPECT_EQ(o.labelText, path);
        EXPECT_FALSE(o.disableWriteButton);
        EXPECT_EQ(o.errorText, "");
        EXPECT_EQ(Image().fileKind, c.kind);
        EXPECT_EQ(Image().fileExtension, c.extension);
        EXPECT_EQ(Image().filePath, path);
        // The folder is kept without its trailing slash.
        EXPECT_EQ(Image().lastDirectory, path.substr(0, path.rfind('/')));
        EXPECT_EQ(Image().sizeBytes, 32u);
        EXPECT_EQ(ImageText(0, 32), raw);
        // The file stays open while it is loaded.
        EXPECT_EQ(OpenDescriptorsOf(path), 1);
    }
}

// The row count is the file size divided by 16, rounded up: 1 gives 1, 16 gives 1, 17 gives 2 and
// 1000 gives 63. A file of exactly ImageCapacity bytes still fits and fills all rows.
TEST_F(OpenImageTest, RawFileKeepsAShortTailInAPaddedLastRow) {
    struct Case {
        size_t fileSize;
        uint32_t rowCount;
    };
    // The order matters: the 1-byte file follows the 1000-byte one, so its 15 bytes of padding are
    // 0xFF only if the load cleared the longer image before it.
    const Case cases[] = {{1000, 63}, {1, 1}, {16, 1}, {17, 2}, {ImageCapacity, ImageRowCount}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSize);
        const std::string content = Pattern(c.fileSize, 3);
        const std::string path = dir.File("raw.bin");
        WriteFile(path, content);
        ASSERT_TRUE(OpenImageFile(Image(), path).loaded);
        EXPECT_EQ(Image().rowCount, c.rowCount);
        EXPECT_EQ(Image().lastRow, c.rowCount - 1);
        EXPECT_EQ(Image().sizeBytes, c.rowCount * 16);
        EXPECT_EQ(ImageText(0, c.fileSize), content);
        // For 1000 bytes this is 1008 - 1000 = 8. For 16 bytes and for the full capacity it is 0,
        // and two empty strings are compared.
        const uint32_t padding = c.rowCount * 16 - static_cast<uint32_t>(c.fileSize);
        EXPECT_EQ(ImageText(static_cast<uint32_t>(c.fileSize), padding),
                  std::string(padding, '\xFF'));
    }
}

// These files can be opened but their kind, size or content is refused. Each comes after a good
// load, so the test also shows that nothing of the earlier image survives, neither its bytes nor
// its counters nor its open file.
TEST_F(OpenImageTest, RefusedFilesLeaveTheImageEmpty) {
    struct Case {
        const char* name;
        std::string file;
        std::string content;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"raw larger than the image", "big.bin", std::string(ImageCapacity + 1, '\x11'), kTooLarge},
        {"hex data at 1,024,000", "far.hex",
         HexData(0, Pattern(16)) + HexSegment(0xF000) + HexData(0xA000, "\x01") + HexEnd(),
         kTooLarge},
        {"hex record running past the image", "edge.hex",
         HexSegment(0xF000) + HexData(0x9FF8, Pattern(16)) + HexEnd(), kTooLarge},
        {"hex data at 1,024,000 by a linear address", "linear.hex",
         HexData(0, Pattern(16)) + HexLinear(0x000F) + HexData(0xA000, "\x01") + HexEnd(),
         kTooLarge},
        {"hex empty record at 1,024,000", "emptyfar.hex",
         HexData(0, Pattern(16)) + HexLinear(0x000F) + HexData(0xA000, "") + HexEnd(), kTooLarge},
        {"hex with a wrong checksum on line 12", "sum.hex",
         "  \r\n" + HexData(0, Pattern(16)) + std::string(9, '\n') +
             ":1000100000000000000000000000000000000000E1\n" + HexEnd(),
         "Ошибка в строке 12 файла прошивки: неверная контрольная сумма"},
        {"hex with a character that is no digit", "digit.hex",
         HexData(0, Pattern(16)) + ":01001000x0EF\n" + HexEnd(),
         "Ошибка в строке 2 файла прошивки: недопустимый символ в записи"},
        {"hex record shorter than its count", "short.hex",
         HexData(0, Pattern(16)) + HexEnd().substr(0, 9) + "\n",
         "Ошибка в строке 2 файла прошивки: запись короче своей длины"},
        {"hex address record of three bytes", "length.hex",
         HexRecord(0x04, 0, "\x00\x01\x02") + HexData(0, Pattern(16)) + HexEnd(),
         "Ошибка в строке 1 файла прошивки: неверная длина записи адреса"},
        {"hex data line that lost its ':'", "colon.hex",
         HexData(0, Pattern(16)) + HexData(0x10, Pattern(16)).substr(1) + HexEnd(),
         "Ошибка в строке 2 файла прошивки: текст вне записей (строка должна начинаться с «:»)"},
        {"hex record of type 06", "type.hex",
         HexData(0, Pattern(16)) + HexRecord(0x06, 0, "\x01\x02") + HexEnd(),
         "Ошибка в строке 2 файла прошивки: неизвестный тип записи (больше 05)"},
        {"hex with only an empty data record", "emptyrecord.hex", HexData(0xFFF0, "") + HexEnd(),
         kNoData},
        {"hex without an end record", "noend.hex", HexData(0, Pattern(16)), kNoData},
        {"hex with only an end record", "endonly.hex", HexEnd(), kNoData},
        {"empty hex", "empty.hex", "", kNoData},
        {"text without a record", "notes.hex", "firmware v2\r\nsee the notes\r\n",
         "В файле прошивки нет записей Intel HEX"},
        {"blank lines only", "blank.hex", "\r\n\r\n", "В файле прошивки нет записей Intel HEX"},
        {"empty raw", "empty.bin", "", kNoData},
        {"unknown kind", "notes.txt", "text", kUnknownKind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded anew in each turn, because the refusal before it emptied the image and there
        // would be nothing left to clear.
        const std::string good = LoadGoodFile();
        const std::string path = dir.File(c.file);
        WriteFile(path, c.content);
        const ImageOpenOutcome o = OpenImageFile(Image(), path);
        ExpectEmpty(o);
        EXPECT_EQ(o.errorText, c.error);
        EXPECT_EQ(Image().sizeBytes, 0u);
        EXPECT_EQ(Image().rowCount, 0u);
        // Many cases have a good record at address 0 before the bad one, so a blank image also
        // means that records placed before the error don't remain.
        EXPECT_TRUE(ImageIsBlank());
        EXPECT_EQ(Image().lastDirectory, dir.Path());
        // The earlier file is released even though the new one was refused.
        EXPECT_EQ(OpenDescriptorsOf(good), 0);
        EXPECT_EQ(OpenDescriptorsOf(path), 0);
    }
}

// Keeps apart the length of the HEX text and the size of the image: the text is longer than the
// memory, but its 480,000 bytes of data fit.
TEST_F(OpenImageTest, HexTextLongerThanTheImageIsReadWhole) {
    // About 1.3 million characters: the records at the end lie far beyond the first 1,024,000.
    std::string text = "\r\n";
    // 30000 rows of 16 bytes. The row index and its address are both derived from i below, so each
    // record carries the slice of data found at its own address.
    const std::string data = Pattern(30000 * 16, 5);
    for (uint32_t i = 0; i < 30000; ++i) {
        const uint32_t address = i * 16;
        // A data record holds only 16 bits of address, so each 64 KiB block needs a segment record
        // first. Segments count in units of 16 bytes, hence the shift: 0x10000 becomes 0x1000. The
        // last block starts at 0x70000, so the value fits in 16 bits.
        if (address % 0x10000 == 0)
            text += HexSegment(static_cast<uint16_t>(address >> 4));
        text += HexData(static_cast<uint16_t>(address & 0xFFFF), data.substr(address, 16));
    }
    text += HexEnd();
    // Guards the test itself: a shorter text would no longer pass the image's size and the load
    // would prove nothing.
    ASSERT_GT(text.size(), 1'200'000u);
    const std::string path = dir.File("long.hex");
    WriteFile(path, text);
    ASSERT_TRUE(OpenImageFile(Image(), path).loaded);
    EXPECT_EQ(Image().sizeBytes, data.size());
    EXPECT_EQ(ImageText(0, data.size()), data);
}

TEST_F(OpenImageTest, SecondOpenReleasesTheFirstFile) {
    const std::string first = LoadGoodFile("first.hex");
    // Makes sure that the first file really is held open, without which the later count of 0 would
    // mean nothing.
    ASSERT_EQ(OpenDescriptorsOf(first), 1);
    const std::string second = dir.File("second.bin");
    WriteFile(second, Pattern(48));
    ASSERT_TRUE(OpenImageFile(Image(), second).loaded);
    EXPECT_EQ(OpenDescriptorsOf(first), 0);
    EXPECT_EQ(OpenDescriptorsOf(second), 1);
    EXPECT_EQ(Image().sizeBytes, 48u);
}

// A file that can't be opened ends differently from one with refused content: no file is loaded
// afterwards, but the old bytes and counters remain.
TEST_F(OpenImageTest, FailedOpenAfterAGoodOneSaysWhyAndEmptiesTheLabel) {
    const std::string good = LoadGoodFile();
    mkdir(dir.File("other").c_str(), 0755);
    mkdir(dir.File("other/folder.hex").c_str(), 0755);
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so the open
    // must recognise it without blocking.
    ASSERT_EQ(mkfifo(dir.File("other/fifo.hex").c_str(), 0644), 0);
    WriteFile(dir.File("other/plain"), "x");
    // A relative link target is looked up from the link's own folder, so this points to
    // other/nowhere.hex, which doesn't exist.
    ASSERT_EQ(symlink("nowhere.hex", dir.File("other/dangling.hex").c_str()), 0);
    struct Case {
        const char* name;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"other/missing.hex", "файл не найден"},   {"other/no-folder/fw.hex", "файл не найден"},
        {"other/plain/fw.hex", "файл не найден"},  // a file where a folder should be
        {"other/dangling.hex", "файл не найден"},  {"other/folder.hex", "это папка"},
        {"other/fifo.hex", "это не обычный файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a loaded file back before each failure, since the previous case left none. It has
        // the same path as good, so the descriptor count below holds for each turn.
        LoadGoodFile();
        const ImageOpenOutcome o = OpenImageFile(Image(), dir.File(c.name));
        ExpectEmpty(o);
        // The text gives the reason without the path, whereas the CLI's message names the path
        // before the reason.
        EXPECT_EQ(o.errorText, "Не удалось открыть файл прошивки: " + c.why);
        // The dialog's next folder is the failed file's; image and counters stay as they were.
        EXPECT_EQ(Image().lastDirectory, dir.File(c.name).substr(0, dir.File(c.name).rfind('/')));
        // 32 bytes are the two rows of the good file.
        EXPECT_EQ(Image().sizeBytes, 32u);
        EXPECT_EQ(ImageText(0, 20), Pattern(20));
        EXPECT_EQ(OpenDescriptorsOf(good), 0);
    }
}

TEST_F(OpenImageTest, AFileWithoutTheRightToReadSaysSo) {
    // The permission bits don't stop root from reading, so the open would succeed and the test
    // would fail for no fault of the code.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    const std::string path = dir.File("locked.hex");
    WriteFile(path, HexData(0, Pattern(16)) + HexEnd());
    // Mode 0200 leaves the owner the right to write only. It is set after WriteFile, which needs
    // to create the file first.
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    const ImageOpenOutcome o = OpenImageFile(Image(), path);
    ExpectEmpty(o);
    EXPECT_EQ(o.errorText, "Не удалось открыть файл прошивки: нет прав на чтение");
}

// A file far larger than any Intel HEX text of the memory is refused by its size, unread: a
// sparse file costs no disk, and a read would cost its size in memory.
TEST_F(OpenImageTest, OversizedFilesAreRefusedBeforeTheyAreRead) {
    const std::string hexTooLarge = "Файл прошивки слишком велик (больше 64 МиБ)";
    struct Case {
        const char* name;
        off_t size;
        std::string error;
    };
    // The limit for HEX is inclusive: exactly 64 MiB is still read, and one byte more is refused.
    // 4 GiB is 2 to the power of 32, which a size cut to 32 bits would turn into 0 and let
    // through. The raw file meets the image's capacity instead and gets that message. off_t is the
    // type of the shifted value because 4 << 30 doesn't fit in an int.
    const std::vector<Case> cases = {
        {"limit.hex", off_t{64} << 20, "В файле прошивки нет записей Intel HEX"},  // read
        {"above.hex", (off_t{64} << 20) + 1, hexTooLarge},
        {"huge.hex", off_t{4} << 30, hexTooLarge},
        {"huge.bin", off_t{4} << 30, kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        WriteFile(path, "");
        // Extending an empty file this way makes it read as zero bytes, so limit.hex contains no
        // record and fails for that reason once it is read.
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        // SetUp doesn't clear hexText, so it may hold text from an earlier load. An unchanged
        // length after the refusal, rather than a length of 0, is what the test can ask for.
        const size_t before = Image().hexText.size();
        const ImageOpenOutcome o = OpenImageFile(Image(), path);
        ExpectEmpty(o);
        // A stop at the first wrong answer: the old way reads four gigabytes into memory.
        ASSERT_EQ(o.errorText, c.error);
        // limit.hex is within the limit and gets read, so the check for unread text doesn't apply
        // to it.
        if (c.error != kTooLarge && c.error != hexTooLarge)
            continue;
        EXPECT_EQ(Image().hexText.size(), before);
        EXPECT_EQ(OpenDescriptorsOf(path), 0);
        unlink(path.c_str());
    }
}

// Loads a file, changes it on disk, asks whether it changed and then reloads it. The reload takes
// no path; it uses the one kept in the image.
TEST_F(OpenImageTest, AChangedFileIsToldAndLoadsAgain) {
    const std::string firstText = HexData(0, Pattern(20)) + HexEnd();
    const std::string sameSize = HexData(0, Pattern(20, 9)) + HexEnd();
    const std::string longer = HexData(0, Pattern(40, 9)) + HexEnd();
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;  // of the loaded file at path
        bool changed;
        std::string reloadedBytes;  // what a reload then loads; "" when it is refused
        std::string error;
    };
    const TempDir& d = dir;
    // Reading the file doesn't count as a change. Touching it does although the bytes are the
    // same, so the answer doesn't come from comparing content. The replacement has the size and
    // modification time of the loaded file, so these two alone aren't enough to notice it. The bad
    // end record has the checksum FE where the sum of 1 calls for FF.
    const std::vector<Case> cases = {
        {"left alone", [](const std::string&) {}, false, Pattern(20), ""},
        {"read by another program", [](const std::string& p) { test::ReadFile(p); }, false,
         Pattern(20), ""},
        {"rewritten in place, same size",
         [&](const std::string& p) {
             AgeBySecond(p);
             WriteFile(p, sameSize);
         },
         true, Pattern(20, 9), ""},
        {"rewritten longer", [&](const std::string& p) { WriteFile(p, longer); }, true,
         Pattern(40, 9), ""},
        {"only touched", [](const std::string& p) { AgeBySecond(p); }, true, Pattern(20), ""},
        {"replaced by another file",
         [&](const std::string& p) {
             const std::string other = d.File("other.tmp");
             WriteFile(other, sameSize);
             struct stat st {};
             stat(p.c_str(), &st);
             // utimensat expects the access time first and the modification time second.
             timespec times[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, other.c_str(), times, 0);  // the same size and time
             // The rename puts a different file under the path while the image still holds the old
             // one open. A failing ASSERT here only leaves the lambda, and the test goes on.
             ASSERT_EQ(rename(other.c_str(), p.c_str()), 0);
         },
         true, Pattern(20, 9), ""},
        {"removed", [](const std::string& p) { unlink(p.c_str()); }, true, "",
         "Не удалось открыть файл прошивки: файл не найден"},
        {"rewritten with a bad checksum",
         [&](const std::string& p) {
             AgeBySecond(p);
             WriteFile(p, HexData(0, Pattern(20)) + ":00000001FE\r\n");
         },
         true, "", "Ошибка в строке 2 файла прошивки: неверная контрольная сумма"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("changing.hex");
        // Written anew for each case, since the one before may have changed or removed the file.
        WriteFile(path, firstText);
        ASSERT_TRUE(OpenImageFile(Image(), path).loaded);
        c.change(path);
        EXPECT_EQ(ImageFileChanged(Image()), c.changed);

        const ImageOpenOutcome o = ReloadImageFile(Image());
        EXPECT_EQ(o.errorText, c.error);
        // An empty reloadedBytes marks the cases whose reload fails. They must end with no file
        // loaded, even though one was loaded before the reload.
        if (c.reloadedBytes.empty()) {
            ExpectEmpty(o);
            EXPECT_FALSE(ImageFileChanged(Image()));  // nothing loaded, nothing to compare
            continue;
        }
        EXPECT_TRUE(o.loaded);
        EXPECT_EQ(o.labelText, path);
        // Rounded up to whole rows: 20 bytes give 32 and 40 bytes give 48.
        EXPECT_EQ(Image().sizeBytes, (c.reloadedBytes.size() + 15) / 16 * 16);
        EXPECT_EQ(ImageText(0, c.reloadedBytes.size()), c.reloadedBytes);
        // The reload also renews what the file is compared with, so the same change isn't reported
        // a second time.
        EXPECT_FALSE(ImageFileChanged(Image()));
        // One descriptor, not two: the reload doesn't keep the handle of the earlier load.
        EXPECT_EQ(OpenDescriptorsOf(path), 1);
    }
}

// The first check covers an image with no file loaded in this test, the last one an image whose
// file was dropped by a failed open.
TEST_F(OpenImageTest, AnImageWithoutAFileNeverCountsAsChanged) {
    EXPECT_FALSE(ImageFileChanged(Image()));
    const std::string good = LoadGoodFile();
    const ImageOpenOutcome o = OpenImageFile(Image(), dir.File("missing.hex"));
    ASSERT_FALSE(o.loaded);
    // The good file's bytes are still in the image at this point. The new text is longer than the
    // loaded one, so a comparison with the old file would report a change.
    WriteFile(good, HexData(0, Pattern(48)) + HexEnd());
    EXPECT_FALSE(ImageFileChanged(Image()));
}

}  // namespace
}  // namespace brandwick
