/*
 * Closes its handle on destruction, on Reset and when another is moved in, so early returns leak
 * nothing. A move empties the source and copying is deleted, which leaves one owner to close it.
 */
#pragma once
// Owner of one Win32 handle.
#include <windows.h>

#include <utility>

namespace brandwick {

class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    // Lends the handle; the caller must not close it.
    HANDLE Get() const { return handle_; }
    // CreateFile fails with INVALID_HANDLE_VALUE, CreateEvent with null: neither is a handle.
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Must not be given the handle already held, which would be closed and then kept.
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (Valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = handle;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace brandwick
