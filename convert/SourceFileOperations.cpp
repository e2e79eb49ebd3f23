#include "convert/SourceFileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/ExclusiveFile.h"
#include "platform/FileDescriptor.h"

namespace fotoshuttle {
void SetPlainAttributes(const std::string& path) {
    // Pinned without following: the bits are those of the entry itself, and a link (whose own
    // bits Linux ignores) never passes them on to a file elsewhere.
    const FileDescriptor entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!entry.IsOpen() || ::fstat(entry.get(), &info) != 0 || S_ISLNK(info.st_mode)) {
        return;
    }
    const mode_t wanted = info.st_mode | S_IRUSR | S_IWUSR;
    if (wanted != info.st_mode) {
        // A descriptor opened for the path alone takes no fchmod; its /proc name reaches the
        // very file that was looked at.
        const std::string pinned = "/proc/self/fd/" + std::to_string(entry.get());
        (void)::chmod(pinned.c_str(), wanted & 07777);
    }
}

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) {
        return true;
    }
    return errno == ENOENT;
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the no-replace flag: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        (void)::unlink(to.c_str());
        return false;
    }
    return true;
}

bool PassFileTimesOn(const std::string& source, const std::string& output) {
    const FileDescriptor sourceFile = OpenExistingExclusively(source, O_RDWR);
    struct stat times {};
    if (!sourceFile.IsOpen() || ::fstat(sourceFile.get(), &times) != 0) {
        return false;
    }
    const FileDescriptor outputFile = OpenExistingExclusively(output, O_RDWR);
    if (!outputFile.IsOpen()) {
        return false;
    }
    const struct timespec newTimes[2] = {times.st_atim, times.st_mtim};
    return ::futimens(outputFile.get(), newTimes) == 0;
}

std::optional<FileSignature> ReadFileSignature(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileSignature{info.st_dev,          info.st_ino,
                         info.st_size,         static_cast<std::int64_t>(info.st_mtim.tv_sec),
                         info.st_mtim.tv_nsec, static_cast<std::int64_t>(info.st_ctim.tv_sec),
                         info.st_ctim.tv_nsec};
}

bool IsSameFolder(const std::string& a, const std::string& b) {
    struct stat infoA {};
    struct stat infoB {};
    if (::stat(a.c_str(), &infoA) != 0 || ::stat(b.c_str(), &infoB) != 0) {
        return false;
    }
    return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace fotoshuttle
