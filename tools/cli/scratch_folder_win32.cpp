#include "scratch_folder.h"

namespace brandwick::cli {

// Windows ports are named by COM number only, so nothing needs a private port folder.
ScratchFolder::ScratchFolder() = default;
ScratchFolder::~ScratchFolder() = default;

}  // namespace brandwick::cli
