/*
 * Reads the image's current fields at each call; a view without an image reads as empty.
 */
#include "image/image_view.h"

#include "image/firmware_image.h"

namespace brandwick {

bool ImageView::Loaded() const {
    return image_ != nullptr && image_->Loaded();
}

uint32_t ImageView::RowCount() const {
    return image_ != nullptr ? image_->rowCount : 0;
}

// 0 means no rows or a single one; RowCount() tells which.
uint32_t ImageView::LastRow() const {
    return image_ != nullptr ? image_->lastRow : 0;
}

std::span<const uint8_t> ImageView::Bytes() const {
    if (image_ == nullptr)
        return {};
    return {image_->bytes.data(), image_->bytes.size()};
}

}  // namespace brandwick
