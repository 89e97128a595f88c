#pragma once
// Makes this process die by SIGKILL in its next link(2) call, the moment between writing a
// temporary lock file and removing it again. The test binary replaces the C library's link.
namespace brandwick::test {

void KillAtNextLink();
}  // namespace brandwick::test
