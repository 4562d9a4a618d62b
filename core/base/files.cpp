/*
 * Creates a directory and its missing ancestors by recursing up to the nearest existing one, then
 * making each level on the way back.
 */
#include "core/base/files.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace qh {

Status createPrivateDirectories(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(Error::plain("not a directory: " + dir.string()));
    }
    if (dir.has_parent_path() && dir.parent_path() != dir)
        if (auto parent = createPrivateDirectories(dir.parent_path()); !parent) return parent;
    // EEXIST is accepted because another process may have made the path since the stat above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Error::system("create directory " + dir.string(), errno));
    return {};
}

} // namespace qh
