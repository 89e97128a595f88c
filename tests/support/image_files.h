#pragma once
// Firmware files on the real file system, as the tests load and touch them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "image/firmware_image.h"

namespace brandwick::testing {

// Loads a firmware file through the program's open procedure onto a 0xFF image.
inline std::unique_ptr<FirmwareImage> LoadImageFile(const std::string& path) {
    auto image = std::make_unique<FirmwareImage>();
    FillImage(*image, 0xFF);
    const ImageOpenOutcome outcome = OpenImageFile(*image, path);
    EXPECT_TRUE(outcome.loaded) << path << ": " << outcome.errorText;
    return image;
}

// Moves the file's modification time back by a whole second, so that a rewrite within the file
// system's time granularity still counts as a rewrite.
inline void AgeBySecond(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= 1;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace brandwick::testing
