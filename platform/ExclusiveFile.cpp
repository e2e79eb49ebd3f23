#include "platform/ExclusiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/OwnLinkOpening.h"

namespace fotoshuttle {

FileDescriptor OpenExistingExclusively(const std::string& path, int accessMode) {
    FileDescriptor file(OpenFollowingOwnLinksOnly(path, accessMode | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!file.IsOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return FileDescriptor();
    }
    return file;
}

}  // namespace fotoshuttle
