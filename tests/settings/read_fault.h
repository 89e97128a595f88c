#pragma once
// Makes the next reads at one file offset fail with EIO, to reach the settings file's "value
// cannot be read" path on a real file. The test binary replaces the C library's pread.
namespace brandwick::test {

void FailReadsAt(long offset);  // -1: no failures
}  // namespace brandwick::test
