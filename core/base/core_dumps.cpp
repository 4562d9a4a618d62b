#include "core/base/core_dumps.hpp"

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace qh {

bool disableCoreDumps() {
    rlimit none{};
    bool ok = ::setrlimit(RLIMIT_CORE, &none) == 0;
#if defined(__linux__)
    ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#endif
    return ok;
}

} // namespace qh
