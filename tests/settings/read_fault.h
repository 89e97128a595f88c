#pragma once
// Makes the next reads (or writes) at one file offset fail with EIO, to reach the settings file's
// "value cannot be read" and "header cannot be written" paths on a real file. The test binary
// replaces the C library's pread and pwrite.
namespace brandwick::test {

void FailReadsAt(long offset);   // -1: no failures
void FailWritesAt(long offset);  // -1: no failures
}  // namespace brandwick::test
