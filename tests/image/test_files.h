/*
 * Gives tests a folder that removes itself, a count of open descriptors, and Intel HEX text built
 * in memory. The record helpers all go through HexRecord, which adds count and checksum, so their
 * results can be joined into a text whose records are valid. Damaged input is made by editing that
 * text afterwards.
 */
#pragma once
// Temporary folders and whole-file helpers for the loader's tests.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/files.h"

namespace brandwick::test {

class TempDir {
  public:
    // mkdtemp creates the folder and overwrites the six X in place, so it needs a writable buffer,
    // and path_ is taken only afterwards.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bw-image-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder while the first object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

using brandwick::testing::ReadFile;
using brandwick::testing::WriteFile;

// How many descriptors of this process refer to the file at path.
inline int OpenDescriptorsOf(const std::string& path) {
    // The links under /proc/self/fd show resolved paths, so symlinks must be resolved here too.
    // The file has to exist, or canonical throws.
    const std::string wanted = std::filesystem::canonical(path).string();
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[PATH_MAX];
        // readlink adds no terminator, so the length n marks the end.
        const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == wanted)
            ++count;
    }
    return count;
}

// One Intel HEX record with its checksum, followed by CR LF.
inline std::string HexRecord(uint8_t type, uint16_t offset, const std::string& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string bytes;
    // One byte holds the count, so data must not exceed 255 bytes.
    bytes += static_cast<char>(data.size());
    bytes += static_cast<char>(offset >> 8);
    bytes += static_cast<char>(offset & 0xFF);
    bytes += static_cast<char>(type);
    bytes += data;
    uint8_t sum = 0;
    for (char c : bytes)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    // Makes all bytes add up to 0 modulo 256: 01 00 00 00 11 sums to 0x12, which gives EE.
    bytes += static_cast<char>(-sum);
    std::string text = ":";
    for (char c : bytes) {
        text += digits[static_cast<uint8_t>(c) >> 4];
        text += digits[static_cast<uint8_t>(c) & 0xF];
    }
    return text + "\r\n";
}

inline std::string HexData(uint16_t offset, const std::string& data) {
    return HexRecord(0x00, offset, data);
}
inline std::string HexSegment(uint16_t paragraph) {
    return HexRecord(
        0x02, 0,
        std::string{static_cast<char>(paragraph >> 8), static_cast<char>(paragraph & 0xFF)});
}
inline std::string HexLinear(uint16_t upper) {
    return HexRecord(0x04, 0,
                     std::string{static_cast<char>(upper >> 8), static_cast<char>(upper & 0xFF)});
}
inline std::string HexEnd() {
    return HexRecord(0x01, 0, "");
}

// n bytes of a repeatable pattern.
inline std::string Pattern(size_t n, uint8_t seed = 1) {
    // Steps of 7 repeat after 256 bytes, so i >> 8 shifts each further block: with seed 1, byte 0
    // is 1 and byte 256 is 2.
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7 + seed + (i >> 8)) & 0xFF);
    return out;
}

}  // namespace brandwick::test
