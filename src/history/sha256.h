#pragma once
// SHA-256 (FIPS 180-4) of bytes in memory, for the write history's record of what was written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brandwick::history {

class Sha256 {
  public:
    Sha256();
    void Update(std::span<const uint8_t> bytes);
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

  private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> h_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0;  // bytes taken so far
};

// The digest of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace brandwick::history
