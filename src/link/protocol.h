#pragma once
// Opcodes and reply codes of the instruments' serial protocol, shared by the loader, the
// simulated instrument and the tests. A message is: address bytes, then the bytes below.
#include <cstdint>

namespace brandwick::protocol {

// Address: one byte (network address 1..159), or kSerialAddressMark and the serial number's
// three low bytes, least significant first.
inline constexpr uint8_t kSerialAddressMark = 0x00;
inline constexpr uint8_t kMaxNetworkAddress = 159;
inline constexpr uint32_t kMaxSerialNumber = 16'777'215;

// Requests understood by both programs of the instrument.
inline constexpr uint8_t kPoll = 0xFD;             // also the application's reply code
inline constexpr uint8_t kEnterBootloader = 0x70;  // the application then runs its bootloader

// Bootloader commands: kBootloader, then the command byte. Replies: kBootloader, the command
// byte, a status byte (kStatusOk) and the command's data.
inline constexpr uint8_t kBootloader = 0x85;      // also the bootloader's reply code
inline constexpr uint8_t kBootloaderPoll = 0x00;  // second byte of the reply to kPoll
inline constexpr uint8_t kStartApplication = 0x12;
inline constexpr uint8_t kWriteChunk = 0x31;     // count, row low, row high, data
inline constexpr uint8_t kReadSignature = 0x34;  // reply data: three signature bytes
inline constexpr uint8_t kReadPageSize = 0x35;   // reply data: the page size in bytes
inline constexpr uint8_t kStatusOk = 0x00;

// The third query of the start sequence: kServiceQuery, kServiceT.
inline constexpr uint8_t kServiceQuery = 0x86;
inline constexpr uint8_t kServiceT = 0x54;

}  // namespace brandwick::protocol
