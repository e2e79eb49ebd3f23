#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace fotoshuttle {

// Opens a file for reading without its access time being marked: a source's access time is
// what 継承する passes on to its output, and the program's own reading of it is not an access
// by anyone. Only the file's owner may ask for that; for other files it is opened as usual.
// The descriptor, or -1 with errno set.
inline int OpenForUnnoticedReading(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = ::open(path.c_str(), kFlags | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : ::open(path.c_str(), kFlags);
}

}  // namespace fotoshuttle
