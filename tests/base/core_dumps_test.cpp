// Core dumps are switched off for the whole process; checked in a child so the
// test runner itself keeps its settings.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/core_dumps.hpp"
#include "core/base/posix_calls.hpp"

#if QH_LINUX_CALLS
#include <sys/prctl.h>
#endif

namespace qh {
namespace {

TEST(CoreDumps, AreSwitchedOffForTheProcess) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A generous limit first, so the call has something to take away.
        rlimit some{1 << 20, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &some);
        int code = disableCoreDumps() ? 0 : 1;
        rlimit now{};
        if (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) code |= 2;
#if QH_LINUX_CALLS
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) code |= 4;
#endif
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: limit left, 4: still dumpable";
}

} // namespace
} // namespace qh
