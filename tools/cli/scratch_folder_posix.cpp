/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it on
 * destruction; an empty path_ tells the destructor that there is nothing to remove.
 */
#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "scratch_folder.h"

namespace brandwick::cli {

ScratchFolder::ScratchFolder() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    const std::string pattern =
        ((ec ? std::filesystem::path("/tmp") : base) / "brandwick-cli-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr)
        path_ = name.data();
}

ScratchFolder::~ScratchFolder() {
    if (path_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace brandwick::cli
