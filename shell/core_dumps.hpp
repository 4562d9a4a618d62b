#pragma once
// The shell holds mailbox passwords on their way to and from the keychain, so
// a crash must not write its memory to disk, and on Linux other processes of
// the user must not read it through /proc or a debugger.

namespace qh::shell {

// Sets the core-file size limit to 0 and, on Linux, marks the process as not
// dumpable. False when either call was refused.
bool disableCoreDumps();

} // namespace qh::shell
