#pragma once
// Runs one program as a child process and collects its standard output,
// bounded in time and in size.
//
// The program is started directly, never through a shell, with exactly the
// given arguments; standard input and standard error are the null device; the
// child leads a process group of its own. Standard output is read until it
// closes and the child has exited. The run ends early, killing the child's
// whole process group with SIGKILL, when
//   - more than `outputLimit` bytes arrived (reading stops one byte over),
//   - `timeLimit` or the token's deadline passes, whichever is earlier,
//   - the token is cancelled.
// However it ends, the child has been reaped when runProcess returns, and
// whatever else is left in its process group has been killed; a grandchild
// that holds the pipe open therefore cannot stretch a run past its limit.
// runProcess blocks the calling thread; concurrent calls are independent.

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/cancel.hpp"

namespace qh {

struct ProcessSpec {
    std::string program;           // path of the executable; PATH is not searched
    std::vector<std::string> args; // argv[1...]; argv[0] is `program`
    std::size_t outputLimit = 0;   // bytes of standard output that may arrive
    Clock::duration timeLimit{};   // measured from the call
};

enum class ProcessEnd {
    exited,     // the child exited: `status` is its exit status
    signalled,  // a signal not sent by the runner ended it: `status` is the signal,
                // or 0 when the status was lost (SIGCHLD ignored by the process)
    notStarted, // the program could not be started: `status` is the errno value
    timedOut,   // killed when the time limit or the token's deadline passed
    cancelled,  // killed because the token was cancelled
    outputOver, // killed when more than `outputLimit` bytes arrived
};

struct ProcessResult {
    ProcessEnd end = ProcessEnd::notStarted;
    int status = 0;
    // Standard output as read, at most outputLimit + 1 bytes. Complete only
    // when `end` is `exited` or `signalled`.
    std::string output;
};

// A token that has already ended starts nothing and gives `timedOut` (its
// deadline passed) or `cancelled`.
ProcessResult runProcess(const ProcessSpec& spec, const CancelToken& token);

} // namespace qh
