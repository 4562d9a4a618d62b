#pragma once
// Bounded waits for a file descriptor, for the socket and pipe code of the
// core. A stop never closes the descriptor under a waiting thread: each wait
// has its own wake-up descriptor, which a cancellation of the token signals.

#include "core/base/cancel.hpp"

namespace qh {

enum class FdReady { readable, writable };

// Waits until `fd` is ready for `want` (an error or hang-up on fd also counts as ready, so the
// following read/write reports it), until `limit` passes (limit), until the token's deadline passes
// (deadline), or until the token is cancelled (cancelled). A cancellation wakes the wait at once
// through the wait's own wake-up descriptor (WakeFd), never by closing `fd`.
//
// A token that has already ended gives `cancelled` or `deadline` without looking at `fd`; a
// cancellation that arrives together with readiness wins over it. When `limit` and the deadline
// coincide the answer is `deadline`. Interrupted polls retry with the remaining time.
[[nodiscard]] WaitResult waitForFd(int fd, FdReady want, Clock::time_point limit, const CancelToken& token);

} // namespace qh
