#include "core/store/file_system.hpp"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qh {

namespace {

// Flushes a file or a directory to the disk.
int flushToDisk(int fd) {
#if defined(__APPLE__)
    // On macOS fsync only hands the data to the drive, which may keep it in
    // its cache; F_FULLFSYNC also asks the drive to write its cache out. File
    // systems that do not support it (some network and FAT volumes) refuse
    // it, and then plain fsync is the most there is.
    // (fsync(2) and fcntl(2) in Apple's manual pages.)
    if (::fcntl(fd, F_FULLFSYNC) != -1) return 0;
#endif
    return ::fsync(fd);
}

class SystemFileSystem final : public FileSystem {
  public:
    int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
    ssize_t write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
    int fsync(int fd) override { return flushToDisk(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const char* from, const char* to) override { return std::rename(from, to); }
    int unlink(const char* path) override { return ::unlink(path); }
};

} // namespace

FileSystem& systemFileSystem() {
    static SystemFileSystem system;
    return system;
}

} // namespace qh
