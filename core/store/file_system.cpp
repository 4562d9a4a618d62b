#include "core/store/file_system.hpp"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qh {

namespace {

class SystemFileSystem final : public FileSystem {
  public:
    int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
    ssize_t write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
    int fsync(int fd) override { return ::fsync(fd); }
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
