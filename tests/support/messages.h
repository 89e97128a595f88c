#pragma once
// The instruments' messages as the tests write them, built from the protocol's own codes:
// `ask::` the loader's requests, `answer::` the instrument's replies. Address 1 unless given;
// a malformed message is still written out byte by byte where its bytes are the point.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "link/protocol.h"

namespace brandwick::testing {

using Bytes = std::vector<uint8_t>;

namespace ask {

inline Bytes Poll(uint8_t address = 1) {
    return {address, protocol::kPoll};
}
inline Bytes EnterBootloader(uint8_t address = 1) {
    return {address, protocol::kEnterBootloader};
}
inline Bytes Bootloader(uint8_t command, uint8_t address = 1) {
    return {address, protocol::kBootloader, command};
}
inline Bytes Signature() {
    return Bootloader(protocol::kReadSignature);
}
inline Bytes PageSize() {
    return Bootloader(protocol::kReadPageSize);
}
inline Bytes StartApplication() {
    return Bootloader(protocol::kStartApplication);
}
inline Bytes QueryT(uint8_t address = 1) {
    return {address, protocol::kServiceQuery, protocol::kServiceT};
}

}  // namespace ask

namespace answer {

// The application's reply to the poll: its version text.
inline Bytes Application(std::string_view version, uint8_t address = 1) {
    Bytes m = {address, protocol::kPoll};
    for (const char c : version)
        m.push_back(static_cast<uint8_t>(c));
    return m;
}
// The bootloader's reply to a command: the command, its status and its data.
inline Bytes Bootloader(uint8_t command, uint8_t status = protocol::kStatusOk,
                        std::initializer_list<uint8_t> data = {}, uint8_t address = 1) {
    Bytes m = {address, protocol::kBootloader, command, status};
    for (const uint8_t b : data)
        m.push_back(b);
    return m;
}
// The bootloader's reply to the poll, with its version text.
inline Bytes BootloaderPoll(std::string_view version = {}) {
    Bytes m = Bootloader(protocol::kBootloaderPoll);
    for (const char c : version)
        m.push_back(static_cast<uint8_t>(c));
    return m;
}
inline Bytes EnteredBootloader() {
    return Bootloader(protocol::kEnterBootloader);
}
inline Bytes Signature(std::initializer_list<uint8_t> signature) {
    return Bootloader(protocol::kReadSignature, protocol::kStatusOk, signature);
}
inline Bytes PageSize(uint8_t bytes) {
    return Bootloader(protocol::kReadPageSize, protocol::kStatusOk, {bytes});
}
inline Bytes ChunkWritten(uint8_t status = protocol::kStatusOk) {
    return Bootloader(protocol::kWriteChunk, status);
}
inline Bytes ApplicationStarted(uint8_t status = protocol::kStatusOk) {
    return Bootloader(protocol::kStartApplication, status);
}
inline Bytes QueryT(uint8_t status = protocol::kStatusOk) {
    return {1, protocol::kServiceQuery, protocol::kServiceT, status};
}

}  // namespace answer
}  // namespace brandwick::testing
