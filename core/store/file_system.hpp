#pragma once
// The file-system calls of the store's atomic write, behind one seam: the
// store uses the system's calls; tests put a failure at any step.

#include <cstddef>
#include <sys/types.h>

namespace qh {

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // Each returns what the system call of the same name returns, and leaves
    // errno set on failure.
    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
    // Flush a file or a directory to the disk. The system's form uses
    // F_FULLFSYNC on macOS, falling back to fsync where that is refused.
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
};

// The system's calls. Stateless; shared by every store.
FileSystem& systemFileSystem();

} // namespace qh
