#pragma once
// Firmware image: one memory's 1,024,000-byte image of 16-byte rows (unfilled bytes 0xFF) and
// the file it came from. Loads raw (.bin) and Intel HEX (.hex) files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/image_view.h"

namespace brandwick {

enum class ImageFileKind : uint8_t { None = 0, Raw = 1, IntelHex = 2 };

// Owns a POSIX file descriptor; -1 when none.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { Reset(); }
    FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileHandle& operator=(FileHandle&& o) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    void Reset(int fd = -1);
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// What tells one version of a file from another: which file it is, its size and the time it was
// last written.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// An image's bytes, zero until written. Fresh zero pages from calloc cost nothing until touched,
// where a zero-filled array had the program write two megabytes at every start.
class ImageBytes {
  public:
    ImageBytes() : bytes_(static_cast<uint8_t*>(std::calloc(ImageCapacity, 1))) {
        if (!bytes_)
            throw std::bad_alloc();
    }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    static constexpr size_t size() { return ImageCapacity; }
    uint8_t& operator[](size_t i) { return bytes_.get()[i]; }
    const uint8_t& operator[](size_t i) const { return bytes_.get()[i]; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size(); }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }

  private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> bytes_;
};

struct FirmwareImage {
    brandwick::FileHandle fileHandle;  // set exactly while a file is loaded
    std::string filePath;
    std::string fileExtension;
    ImageFileKind fileKind = ImageFileKind::None;
    std::string lastDirectory;
    uint32_t sizeBytes = 0;
    uint32_t rowCount = 0;
    ImageBytes bytes;
    uint32_t lastRow = 0;
    FileIdentity identity;  // of the file as it was when it was loaded
    // The whole text of the last Intel HEX file loaded: it grows to the largest file seen and is
    // reused by later loads.
    std::vector<char> hexText;

    bool Loaded() const { return static_cast<bool>(fileHandle); }
};

// An image is large: never put one on the stack. Its owner (the application object, a command,
// a test) holds it on the heap.

// Sets all bytes of the image to fill.
void FillImage(FirmwareImage& image, uint8_t fill);

// Parses Intel HEX text into image.bytes and sets sizeBytes, rowCount, lastRow; returns sizeBytes.
// Records 00/01/02/04 act, 03 and 05 are ignored, a later type is refused; a 02 or 04 record sets
// the base of the data records after it, the later one winning, and of overlapping data the later
// record wins. ':' starts a record, which must be whole, in hex digits, with a good checksum; only
// blanks and line ends may stand between records (a UTF-8 byte-order mark before the first), and
// everything after the end record is ignored. A data record without bytes moves nothing. Data at
// or beyond ImageCapacity is never stored; ParseIntelHexText reports it.
uint32_t ParseIntelHex(FirmwareImage& image, const char* text, size_t length);

// Why a record refused the text.
enum class HexFault : uint8_t {
    None,
    BadDigit,     // a character that is no hex digit inside the record
    CutShort,     // the line or the text ends before the bytes its count gives
    Checksum,     // its bytes do not sum to 0 mod 256
    BadLength,    // an address record (02, 04) without exactly two data bytes
    NotARecord,   // text outside a record: a line that does not start with ':', or text after
                  // a record on its line
    UnknownType,  // a record type above 05
};

struct IntelHexResult {
    uint32_t sizeBytes = 0;       // highest end rounded up to whole rows; 0 without an end record
    bool endFound = false;        // an end-of-file record was reached
    bool beyondCapacity = false;  // some data record had an address of ImageCapacity or above
    HexFault fault = HexFault::None;  // the walk stopped at a faulty record (sizeBytes is 0)
    uint32_t faultLine = 0;           // that record's line, counted from 1
};

// ParseIntelHex with the details the open procedure needs to refuse a file.
IntelHexResult ParseIntelHexText(FirmwareImage& image, const char* text, size_t length);

// Lenient: any character other than a hex digit reads as 0.
uint8_t HexPairToByte(char hi, char lo);

// What the window must show after an open attempt.
struct ImageOpenOutcome {
    bool loaded = false;    // image holds a file now
    std::string labelText;  // caption of the file label (UTF-8)
    bool disableWriteButton = false;
    std::string errorText;  // non-empty: show the error box (UTF-8), caption "ВНИМАНИЕ!!!"
};

// The open procedure after the dialog: path is the chosen file (UTF-8 / local 8-bit path).
// lastDirectory moves to the file's folder first. A file that cannot be opened is refused with
// errorText saying why ("файл не найден", "это папка", "нет прав на чтение") and leaves the
// image's bytes as they were. A file is refused, with errorText, when it cannot be read, its
// extension is of no known kind, a raw file exceeds ImageCapacity, an Intel HEX file is larger
// than 64 MiB (refused by its size, unread), an Intel HEX record is faulty (the text names its
// line), Intel HEX data lies at ImageCapacity or above, the text holds no record at all, or
// there is no row to write (no end record, an empty file). The file's identity is taken before
// it is read, so a change made while it is read shows as a change later. Either way the old
// file is released, the label emptied and writing disabled. A loaded file stays open (read
// only) until the next open of the same image.
ImageOpenOutcome OpenImageFile(FirmwareImage& image, const std::string& path);

// True when the file at image.filePath is no longer the one loaded: gone, replaced by another
// file, or its size or modification time differs. False for an image without a file.
bool ImageFileChanged(const FirmwareImage& image);

// Whether `path` names the image's file, by any name (a link, a hard link): writing there would
// damage the firmware.
bool IsImageFile(const std::string& path, const FirmwareImage& image);

// Loads image.filePath again through OpenImageFile, refusals and their errorText included.
ImageOpenOutcome ReloadImageFile(FirmwareImage& image);

}  // namespace brandwick
