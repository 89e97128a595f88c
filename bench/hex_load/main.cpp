// Loading an Intel HEX file of about a million characters, against only reading its bytes.
// Prints the median of each and their ratio, both measured in this run.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/firmware_image.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds one line of Intel HEX: length, offset with its high byte first, type, data and checksum,
// each byte as two hex digits. The length is stored in one byte, so n must not exceed 255.
std::string Record(uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(n), static_cast<uint8_t>(offset >> 8),
                                  static_cast<uint8_t>(offset), type};
    bytes.insert(bytes.end(), data, data + n);
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = static_cast<uint8_t>(sum + b);
    // The checksum is the negated sum, which makes all bytes of a record add up to 0 modulo 256.
    // The end record has 00 00 00 01, sum 1, so its checksum is FF and its text :00000001FF.
    bytes.push_back(static_cast<uint8_t>(-sum));
    std::string text = ":";
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text + "\r\n";
}

// 16-byte data records with a segment record at every 64 KiB, as avr-objcopy writes them.
std::string MakeHexText(size_t targetChars) {
    // The fixed seed gives the same file in every run, so that results can be compared.
    std::mt19937 random(12345);
    std::string text;
    // The last pass may overshoot the target by one data record of 45 characters and one segment
    // record of 17, together 62, which the 64 spare ones hold.
    text.reserve(targetChars + 64);
    uint8_t row[16];
    for (uint32_t address = 0; text.size() < targetChars; address += 16) {
        if (address % 0x10000 == 0 && address != 0) {
            // The segment is the address divided by 16, high byte first. For 0x10000 it is 0x1000,
            // so the bytes are 0x10 and 0; the low byte is 0 at every multiple of 64 KiB. One byte
            // is enough for the high part below 1 MiB.
            const uint8_t segment[2] = {static_cast<uint8_t>(address >> 12), 0};
            text += Record(0x02, 0, segment, 2);
        }
        for (uint8_t& b : row)
            b = static_cast<uint8_t>(random());
        // The cast keeps the low 16 bits of the address; the latest segment record supplies the
        // rest.
        text += Record(0x00, static_cast<uint16_t>(address), row, sizeof row);
    }
    return text + Record(0x01, 0, nullptr, 0);
}

// The baseline: plain read calls into a buffer that the caller reuses, so that later passes over
// the same file need no new allocation.
bool ReadWhole(const std::string& path, std::vector<char>& buffer) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    fstat(fd, &st);
    buffer.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // read may deliver less than asked for, hence the loop. An error or an early end of the file
    // leaves done short, and the function returns false.
    while (done < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + done, buffer.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == buffer.size();
}

// Takes a copy, so sorting leaves the caller's list in its order. The list must not be empty; of
// 101 values it returns the one at index 50.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "bw-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside dir itself, so the path is built only afterwards.
    if (!mkdtemp(dir.data()))
        return 1;
    const std::string path = dir + "/bench.hex";
    const std::string text = MakeHexText(1'000'000);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    const auto image = std::make_unique<brandwick::FirmwareImage>();  // large: on the heap
    std::vector<char> buffer;
    std::vector<double> readTimes, loadTimes, fillTimes, parseTimes;
    bool ok = true;
    for (int i = 0; i < 7; ++i) {  // warm the page cache and both paths
        // The call stands before ok, so that an earlier failure does not skip it and leave a time
        // without its work.
        ok = ReadWhole(path, buffer) && ok;
        ok = brandwick::OpenImageFile(*image, path).loaded && ok;
    }
    for (int i = 0; i < 101; ++i) {
        auto t0 = Clock::now();
        ok = ReadWhole(path, buffer) && ok;
        auto t1 = Clock::now();
        ok = brandwick::OpenImageFile(*image, path).loaded && ok;
        auto t2 = Clock::now();
        // The load's two stages on their own, on the text already in memory.
        brandwick::FillImage(*image, 0xFF);
        // The fill before this point is not timed: it only gives the parser a blank image. The
        // parser then works on the text that ReadWhole left in buffer in this same pass.
        auto t3 = Clock::now();
        brandwick::ParseIntelHex(*image, buffer.data(), buffer.size());
        auto t4 = Clock::now();
        brandwick::FillImage(*image, 0xFF);
        auto t5 = Clock::now();
        readTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        loadTimes.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        parseTimes.push_back(std::chrono::duration<double, std::micro>(t4 - t3).count());
        fillTimes.push_back(std::chrono::duration<double, std::micro>(t5 - t4).count());
    }
    // The image still holds the file's handle from the last load; it is let go before the
    // directory is removed.
    image->fileHandle.Reset();
    std::filesystem::remove_all(dir);
    // Checked only after the clean-up, so a failed run leaves no directory behind either.
    if (!ok) {
        std::fprintf(stderr, "bench_hex_load: the file did not load\n");
        return 1;
    }

    const double read = Median(readTimes), load = Median(loadTimes);
    std::printf("file: %zu characters, %u bytes of image (%u rows)\n", text.size(),
                image->sizeBytes, image->rowCount);
    std::printf("read file into memory: %8.1f us (median of %zu)\n", read, readTimes.size());
    std::printf("load Intel HEX image:  %8.1f us (median of %zu)\n", load, loadTimes.size());
    std::printf("  of which fill image: %8.1f us, parse text in memory: %.1f us\n",
                Median(fillTimes), Median(parseTimes));
    std::printf("ratio load / read:     %8.2f (goal <= 3)\n", load / read);
    return 0;
}
