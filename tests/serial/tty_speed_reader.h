#pragma once
#include <cstdint>

namespace brandwick::testing {

// The output speed the terminal holds, in bit/s (also for speeds set as arbitrary numbers).
uint32_t ReadOutputSpeed(int fd);

}  // namespace brandwick::testing
