#pragma once
// The system's words for a Win32, Winsock or resolver error code.
#include <cstdint>
#include <string>

namespace brandwick {

// In UTF-8, without the trailing full stop and line end; "error N" when the system has none.
std::string SystemText(uint32_t error);

}  // namespace brandwick
