#include "image/firmware_image.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "files/file_read.h"
#include "text/texts.h"

namespace brandwick {
namespace {

using texts::kFirmwareNoData;
using texts::kFirmwareNoRecords;
using texts::kFirmwareTooLarge;
using texts::kFirmwareUnknownKind;

// The whole memory as Intel HEX takes about 2.9 MB in 16-byte records and 15.4 MB in one-byte
// records (CR LF included). A far larger text is no firmware of this memory, and reading it
// whole would cost its size in memory.
constexpr unsigned long long kHexFileLimit = 64ull << 20;

std::string CannotOpen(const std::string& why) {
    return texts::FirmwareCannotOpenText(why);
}

// Why open(2) failed, in the operator's words.
std::string OpenFailureText(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return CannotOpen(texts::kFirmwareNotFound);
        case EACCES:
        case EPERM:
            return CannotOpen(texts::kFirmwareNoReadRight);
        default:
            return CannotOpen(std::strerror(error));
    }
}

std::string HexFaultText(const IntelHexResult& parsed) {
    const char* what = "";
    switch (parsed.fault) {
        case HexFault::None:
            break;
        case HexFault::BadDigit:
            what = texts::kHexBadDigit;
            break;
        case HexFault::CutShort:
            what = texts::kHexCutShort;
            break;
        case HexFault::Checksum:
            what = texts::kHexChecksum;
            break;
        case HexFault::BadLength:
            what = texts::kHexBadLength;
            break;
        case HexFault::NotARecord:
            what = texts::kHexNotARecord;
            break;
        case HexFault::UnknownType:
            what = texts::kHexUnknownType;
            break;
    }
    return texts::HexFaultText(parsed.faultLine, what);
}

FileIdentity IdentityOf(const FileFacts& facts) {
    FileIdentity id;
    id.device = facts.device;
    id.inode = facts.index;
    id.size = facts.size;
    id.modifiedSeconds = facts.modifiedSeconds;
    id.modifiedNanoseconds = facts.modifiedNanoseconds;
    return id;
}

// Opens a regular file for reading; an empty handle with `why` set otherwise. A directory or
// device is no firmware file and counts as a failed open; O_NONBLOCK keeps a FIFO from
// blocking the open.
brandwick::FileHandle OpenRegularFile(const std::string& path, std::string& why) {
    brandwick::FileHandle file(OpenForReading(path));
    if (!file) {
        why = OpenFailureText(errno);
        return file;
    }
    FileFacts facts;
    if (const int error = FactsOfOpen(file.Get(), facts); error != 0) {
        why = CannotOpen(std::strerror(error));
        file.Reset();
    } else if (facts.kind == FileKind::Folder) {
        why = CannotOpen(texts::kFirmwareIsFolder);
        file.Reset();
    } else if (facts.kind != FileKind::Regular) {
        why = CannotOpen(texts::kFirmwareNotRegular);
        file.Reset();
    }
    return file;
}

// Reads up to size bytes from the start of the file; the count read, or -1 on a read error.
long long ReadFromStart(int fd, char* buffer, size_t size) {
    return ReadAt(fd, buffer, size, 0);
}

bool GrowTo(std::vector<char>& buffer, size_t size) {
    try {
        if (buffer.size() < size)
            buffer.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The text after the last "." of the file's own name: a dot in a folder's name is none.
std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of(kPathSeparators);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return {};
    return path.substr(dot + 1);
}

ImageFileKind KindOfExtension(const std::string& extension) {
    if (extension.empty())
        return ImageFileKind::None;
    switch (extension[0]) {
        case 'B':
        case 'b':
            return ImageFileKind::Raw;
        case 'H':
        case 'h':
            return ImageFileKind::IntelHex;
        default:
            return ImageFileKind::None;
    }
}

void SetRows(FirmwareImage& image, uint32_t sizeBytes) {
    image.sizeBytes = sizeBytes;
    image.rowCount = sizeBytes / ImageRowSize;
    image.lastRow = image.rowCount ? image.rowCount - 1 : 0;
}

// The image goes back to Empty: no file, no label, writing disabled. A refused or unreadable
// file leaves no trace of its contents, so nothing that no file filled can be written.
ImageOpenOutcome Release(FirmwareImage& image, bool imageTouched, std::string errorText) {
    image.fileHandle.Reset();
    image.filePath.clear();
    image.fileExtension.clear();
    image.fileKind = ImageFileKind::None;
    image.identity = {};
    if (imageTouched) {
        FillImage(image, 0xFF);
        SetRows(image, 0);
    }
    ImageOpenOutcome outcome;
    outcome.disableWriteButton = true;
    outcome.errorText = std::move(errorText);
    return outcome;
}

}  // namespace

void FillImage(FirmwareImage& image, uint8_t fill) {
    std::memset(image.bytes.data(), fill, image.bytes.size());
}

ImageOpenOutcome OpenImageFile(FirmwareImage& image, const std::string& path) {
    image.filePath = path;
    // The dialog's next folder moves even when this file then fails to open.
    const size_t slash = path.find_last_of(kPathSeparators);
    if (slash != std::string::npos)
        image.lastDirectory = path.substr(0, slash);

    std::string why;
    brandwick::FileHandle file = OpenRegularFile(path, why);
    if (!file)
        return Release(image, false, why);
    image.fileHandle = std::move(file);

    image.fileExtension = ExtensionOf(path);
    image.fileKind = KindOfExtension(image.fileExtension);
    if (image.fileKind == ImageFileKind::None)
        return Release(image, true, kFirmwareUnknownKind);

    const int fd = image.fileHandle.Get();
    FileFacts facts;
    if (const int error = FactsOfOpen(fd, facts); error != 0)
        return Release(image, true, CannotOpen(std::strerror(error)));
    const auto fileSize = static_cast<unsigned long long>(facts.size);
    image.identity = IdentityOf(facts);

    FillImage(image, 0xFF);
    if (image.fileKind == ImageFileKind::Raw) {
        if (fileSize > ImageCapacity)
            return Release(image, true, kFirmwareTooLarge);
        const long long got =
            ReadFromStart(fd, reinterpret_cast<char*>(image.bytes.data()), fileSize);
        if (got < 0)
            return Release(image, true, CannotOpen(texts::kFirmwareReadError));
        if (got == 0)
            return Release(image, true, kFirmwareNoData);
        // A tail shorter than a row is kept: the last row is padded with 0xFF.
        SetRows(image,
                static_cast<uint32_t>((got + ImageRowSize - 1) / ImageRowSize) * ImageRowSize);
    } else {
        std::vector<char>& text = image.hexText;
        // Refused by its size before a byte of it is read.
        if (fileSize > kHexFileLimit)
            return Release(image, true, texts::kFirmwareHexTooLarge);
        if (!GrowTo(text, fileSize))
            return Release(image, true, CannotOpen(texts::kFirmwareNoMemory));
        const long long got = ReadFromStart(fd, text.data(), fileSize);
        if (got < 0)
            return Release(image, true, CannotOpen(texts::kFirmwareReadError));
        const size_t length = static_cast<size_t>(got);
        const IntelHexResult parsed = ParseIntelHexText(image, text.data(), length);
        // Text without a single ':' is no Intel HEX at all (rather than damaged at its first
        // line), which an empty file is not told.
        if (length > 0 && std::memchr(text.data(), ':', length) == nullptr)
            return Release(image, true, kFirmwareNoRecords);
        if (parsed.fault != HexFault::None)
            return Release(image, true, HexFaultText(parsed));
        if (parsed.beyondCapacity)
            return Release(image, true, kFirmwareTooLarge);
        if (parsed.sizeBytes == 0)
            return Release(image, true, kFirmwareNoData);
    }

    ImageOpenOutcome outcome;
    outcome.loaded = true;
    outcome.labelText = image.filePath;
    return outcome;
}

bool ImageFileChanged(const FirmwareImage& image) {
    if (!image.Loaded())
        return false;
    FileFacts facts;
    if (FactsOfPath(image.filePath, facts) != 0)
        return true;
    return !(IdentityOf(facts) == image.identity);
}

bool IsImageFile(const std::string& path, const FirmwareImage& image) {
    FileFacts loaded;
    loaded.device = image.identity.device;
    loaded.index = image.identity.inode;
    return NamesFile(path, loaded);
}

ImageOpenOutcome ReloadImageFile(FirmwareImage& image) {
    const std::string path = image.filePath;
    ImageOpenOutcome outcome = OpenImageFile(image, path);
    if (!outcome.loaded && outcome.errorText.empty())
        outcome.errorText = texts::kFirmwareCannotOpen;
    return outcome;
}

}  // namespace brandwick
