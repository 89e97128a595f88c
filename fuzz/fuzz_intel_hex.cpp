// libs: brandwick_image
// Intel HEX parsing of arbitrary text: nothing is read beyond the text or written beyond the
// image, and the sizes keep their relations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brandwick;
    FirmwareImage& image = ProgramImage;
    FillImage(image, 0xFF);
    const IntelHexResult r = ParseIntelHexText(image, reinterpret_cast<const char*>(data), size);
    if (r.SizeBytes > ImageCapacity || r.SizeBytes % ImageRowSize != 0)
        std::abort();
    if (image.SizeBytes != r.SizeBytes || image.RowCount != r.SizeBytes / ImageRowSize)
        std::abort();
    if (image.RowCount > 0 && image.LastRow != image.RowCount - 1)
        std::abort();
    if (!r.EndFound && r.SizeBytes != 0)
        std::abort();
    if (size >= 2)
        HexPairToByte(static_cast<char>(data[0]), static_cast<char>(data[1]));
    return 0;
}
