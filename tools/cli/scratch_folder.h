#pragma once
// A private folder of our own for the length of a command, removed with everything in it.
#include <string>

namespace brandwick::cli {

class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // "" when none could be made.
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace brandwick::cli
