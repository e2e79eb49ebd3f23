#include "platform/OwnLinkOpening.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/FileDescriptor.h"

namespace fotoshuttle {
namespace {

// The folder a path's last name is in, and that name.
std::pair<std::string, std::string> SplitLastName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool IsRegularFileOf(const struct stat& info, uid_t owner) {
    return S_ISREG(info.st_mode) && info.st_uid == owner;
}

}  // namespace

int OpenFollowingOwnLinksOnly(const std::string& path, int flags) {
    flags |= O_CLOEXEC;
    const int entry = ::open(path.c_str(), flags | O_NOFOLLOW);
    if (entry >= 0 || errno != ELOOP) {
        return entry;
    }
    // The entry is a link. Its target is read from the link pinned here and resolved from the
    // link's own folder, so the owner compared is that of the link that is followed.
    const auto [folderPath, name] = SplitLastName(path);
    const FileDescriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen()) {
        return -1;
    }
    const FileDescriptor link(
        ::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat linkInfo {};
    if (!link.IsOpen() ||
        ::fstatat(link.get(), "", &linkInfo, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (!S_ISLNK(linkInfo.st_mode)) {
        // Replaced by a file meanwhile: that is opened like any entry that is no link.
        return ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW);
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(link.get(), "", target, sizeof target);
    if (length < 0) {
        return -1;
    }
    if (static_cast<std::size_t>(length) >= sizeof target) {
        errno = ENAMETOOLONG;
        return -1;
    }
    target[length] = '\0';
    // Looked at before the open too, so that a stranger's link does not even get a device or
    // a pipe opened, which may act on being opened.
    struct stat targetInfo {};
    if (::fstatat(folder.get(), target, &targetInfo, 0) != 0) {
        return -1;
    }
    if (!IsRegularFileOf(targetInfo, linkInfo.st_uid)) {
        errno = EACCES;
        return -1;
    }
    const int opened = ::openat(folder.get(), target, flags);
    if (opened < 0) {
        return -1;
    }
    // What was opened is what counts: the target's path may lead elsewhere by now.
    if (::fstat(opened, &targetInfo) != 0 || !IsRegularFileOf(targetInfo, linkInfo.st_uid)) {
        ::close(opened);
        errno = EACCES;
        return -1;
    }
    return opened;
}

}  // namespace fotoshuttle
