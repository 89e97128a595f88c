#pragma once
// What a write reads of an image: its bytes and its rows, nothing of its file. The view follows
// the image it was taken of (a reload included) and must not outlive it.
#include <cstdint>
#include <span>

namespace brandwick {

// One memory's image: 1,024,000 bytes in 16-byte rows.
inline constexpr uint32_t ImageCapacity = 1'024'000;
inline constexpr uint32_t ImageRowSize = 16;
inline constexpr uint32_t ImageRowCount = ImageCapacity / ImageRowSize;

struct FirmwareImage;

class ImageView {
  public:
    ImageView() = default;                                     // no image: never loaded
    ImageView(const FirmwareImage& image) : image_(&image) {}  // NOLINT: a view converts freely

    bool Loaded() const;
    uint32_t RowCount() const;
    uint32_t LastRow() const;
    // The whole buffer (unfilled bytes 0xFF), not only the rows in use.
    std::span<const uint8_t> Bytes() const;

  private:
    const FirmwareImage* image_ = nullptr;
};

}  // namespace brandwick
