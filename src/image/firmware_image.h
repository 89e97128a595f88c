#pragma once
// Firmware image: one memory's 1,024,000-byte image of 16-byte rows (unfilled bytes 0xFF) and
// the file it came from. Loads raw (.bin) and Intel HEX (.hex) files.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace brandwick {

inline constexpr uint32_t ImageCapacity = 1'024'000;
inline constexpr uint32_t ImageRowSize = 16;
inline constexpr uint32_t ImageRowCount = ImageCapacity / ImageRowSize;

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

struct FirmwareImage {
    brandwick::FileHandle FileHandle;  // set exactly while a file is loaded
    std::string FilePath;
    std::string FileExtension;
    ImageFileKind FileKind = ImageFileKind::None;
    std::string LastDirectory;
    uint32_t SizeBytes = 0;
    uint32_t RowCount = 0;
    std::array<uint8_t, ImageCapacity> Bytes;
    uint32_t LastRow = 0;

    bool Loaded() const { return static_cast<bool>(FileHandle); }
};

// The two images of the program (large: never put them on the stack).
extern FirmwareImage& ProgramImage;
extern FirmwareImage& DataImage;

// Sets all bytes of the image to fill.
void FillImage(FirmwareImage& image, uint8_t fill);

// Parses Intel HEX text into image.Bytes and sets SizeBytes, RowCount, LastRow; returns SizeBytes.
// Records 00/01/02; others ignored; no checksum check; ':' anywhere starts a record.
// Data at or beyond ImageCapacity is never stored; ParseIntelHexText reports it.
uint32_t ParseIntelHex(FirmwareImage& image, const char* text, size_t length);

struct IntelHexResult {
    uint32_t SizeBytes = 0;       // highest end rounded up to whole rows; 0 without an end record
    bool EndFound = false;        // an end-of-file record was reached
    bool BeyondCapacity = false;  // some data byte had an address of ImageCapacity or above
};

// ParseIntelHex with the details the open procedure needs to refuse a file.
IntelHexResult ParseIntelHexText(FirmwareImage& image, const char* text, size_t length);

// Lenient: any character other than a hex digit reads as 0.
uint8_t HexPairToByte(char hi, char lo);

// What the window must show after an open attempt.
struct ImageOpenOutcome {
    bool Loaded = false;    // image holds a file now
    std::string LabelText;  // caption of the file label (UTF-8)
    bool DisableWriteButton = false;
    std::string ErrorText;  // non-empty: show the error box (UTF-8), caption "ВНИМАНИЕ!!!"
};

// The open procedure after the dialog: path is the chosen file (UTF-8 / local 8-bit path).
// LastDirectory moves to the file's folder first. A file that cannot be opened or read (missing,
// a folder, a read error) empties the image silently. A file is refused, with ErrorText, when
// its extension is of no known kind, a raw file exceeds ImageCapacity, Intel HEX data lies at
// ImageCapacity or above, or there is no row to write (no end record, an empty file). Either
// way the old file is released, the label emptied and writing disabled. A loaded file stays
// open (read only) until the next open of the same image.
ImageOpenOutcome OpenImageFile(FirmwareImage& image, const std::string& path);

}  // namespace brandwick
