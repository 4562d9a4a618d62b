#include "core/base/core_dumps.hpp"

#include <sys/resource.h>

#include "core/base/posix_calls.hpp"

#if QH_LINUX_CALLS
#include <sys/prctl.h>
#endif

namespace qh {

bool disableCoreDumps() {
    rlimit none{};
    bool ok = ::setrlimit(RLIMIT_CORE, &none) == 0;
#if QH_LINUX_CALLS
    // Also keeps other processes of the user from reading its memory.
    ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#endif
    return ok;
}

} // namespace qh
