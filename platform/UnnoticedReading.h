#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/OwnLinkOpening.h"

namespace fotoshuttle {

// Opens a file for reading without its access time being marked: a source's access time is
// what 継承する passes on to its output, and the program's own reading of it is not an access
// by anyone. Only the file's owner may ask for that; for other files it is opened as usual.
// A link is followed only to a file of the link's owner (OpenFollowingOwnLinksOnly).
// The descriptor, or -1 with errno set.
inline int OpenForUnnoticedReading(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = OpenFollowingOwnLinksOnly(path, kFlags | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : OpenFollowingOwnLinksOnly(path, kFlags);
}

}  // namespace fotoshuttle
