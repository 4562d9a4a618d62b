#pragma once
// Both processes hold mailbox passwords and sign-in codes for a while (the core
// in requests and mail sessions, the shell on their way to and from the
// keychain), so a crash must not write their memory to disk, and on Linux other
// processes of the user must not read it through /proc or a debugger.

namespace qh {

// Sets the core-file size limit to 0 and, on Linux, marks the process as not
// dumpable. False when either call was refused.
bool disableCoreDumps();

} // namespace qh
