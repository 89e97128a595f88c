#pragma once
// Temporary folders for the Windows tests: under the user's temporary folder, named in Cyrillic
// so that every path the code under test sees goes through UTF-16 at the system calls.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/files.h"

namespace brandwick::wintest {

inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

using brandwick::testing::PathOf;
using brandwick::testing::ReadFile;
using brandwick::testing::WriteFile;

class TempDir {
  public:
    TempDir() {
        const std::u8string name =
            u8"прошивки-" +
            std::u8string(
                reinterpret_cast<const char8_t*>(std::to_string(::GetCurrentProcessId()).c_str())) +
            u8"-" +
            std::u8string(
                reinterpret_cast<const char8_t*>(std::to_string(::GetTickCount64()).c_str()));
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path Path() const { return path_; }
    // The UTF-8 path of `name` in the folder, as the loader's callers pass it.
    std::string File(const std::u8string& name) const { return Utf8(path_ / name); }

  private:
    std::filesystem::path path_;
};

}  // namespace brandwick::wintest
