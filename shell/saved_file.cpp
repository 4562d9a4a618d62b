/*
 * Fills a temporary file and renames it over the target, so the path never shows half-written
 * bytes. The first step that fails sets the error, and the later steps are skipped, except the
 * close and the removal of the temporary file.
 */
#include "shell/saved_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qh::shell {

namespace {

// Writes all bytes, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

Status saveFileAtomically(const std::string& path, std::string_view bytes) {
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path.back() == '/' || slash == std::string::npos)
        return fail(Error::plain("not a file path: " + path));
    // A hidden name beside the target: the rename stays on one file system.
    std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    // mkstemp replaces the X's in place, so the rename and unlink below use the real name. For
    // /a/b.ics the template is /a/.b.ics.XXXXXX.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail(Error::system("mkstemp", errno));
    int failure = 0;
    const char* step = "";
    if (!writeAll(fd, bytes)) {
        // A write returning 0 need not set errno; EIO keeps failure nonzero, without which the
        // rename would go ahead.
        failure = errno ? errno : EIO;
        step = "write";
    } else if (::fchmod(fd, 0644) != 0) {
        failure = errno;
        step = "fchmod";
    } else if (::fsync(fd) != 0) {
        failure = errno;
        step = "fsync";
    }
    // Closes on every path, but keeps an earlier error.
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
        step = "close";
    }
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = errno;
        step = "rename";
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return fail(Error::system(step, failure));
    }
    return {};
}

} // namespace qh::shell
