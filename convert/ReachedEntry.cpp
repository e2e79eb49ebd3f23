/*
 * Reaches entries of a folder tree by opening each subfolder on the way without following links.
 * Files are then named through the held descriptor's /proc path. OpenFolderChain does the walk,
 * making missing folders when asked. Reach turns its result into a ReachedEntry whose pin keeps
 * the folder open while its paths are used.
 */
#include "convert/ReachedEntry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "convert/FolderListing.h"

namespace fotoshuttle {
namespace {

enum class Missing { Fail, Make };

FileDescriptor OpenFolderChain(int top, std::string_view relative, int flags, Missing missing) {
    if (relative.empty()) {
        return FileDescriptor(::openat(top, ".", flags | O_DIRECTORY | O_CLOEXEC));
    }
    FileDescriptor current;
    int at = top;
    // Allowing start to equal the size lets a trailing slash produce an empty last name. "a/"
    // reads "a", then an empty name, and fails with EINVAL, as "a//b" and a leading slash do.
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string name(relative.substr(start, slash - start));
        if (name.empty() || name == "." || name == "..") {
            errno = EINVAL;
            return {};
        }
        const bool last = slash == relative.size();
        // O_NOFOLLOW with O_DIRECTORY: a link fails, whatever it leads to.
        const int nameFlags = (last ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(at, name.c_str(), nameFlags));
        if (!next.IsOpen() && errno == ENOENT && missing == Missing::Make) {
            // EEXIST is accepted because the folder may have appeared after the failed open. The
            // second open still refuses it if it is a link or not a folder.
            if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return {};
            }
            next = FileDescriptor(::openat(at, name.c_str(), nameFlags));
        }
        if (!next.IsOpen()) {
            return {};
        }
        current = std::move(next);
        // The next name is looked up relative to the folder just reached, never by a path string.
        at = current.get();
        start = slash + 1;
    }
    return current;
}

ReachedEntry Reach(const std::string& top, std::string_view entry, Missing missing) {
    const std::string_view folder = EntryFolder(entry);
    ReachedEntry reached;
    if (folder.empty()) {
        reached.folder = top;
    } else {
        // Only the top folder is opened by its path; everything under it is reached through
        // OpenFolderChain.
        const FileDescriptor topFolder(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        FileDescriptor below = topFolder.IsOpen()
                                   ? OpenFolderChain(topFolder.get(), folder, O_PATH, missing)
                                   : FileDescriptor();
        if (!below.IsOpen()) {
            return reached;
        }
        reached.pin = std::make_shared<const FileDescriptor>(std::move(below));
        // This /proc path leads into the folder only while pin holds the descriptor open, and
        // every copy of the ReachedEntry shares that pin.
        reached.folder = DescriptorPath(reached.pin->get());
    }
    reached.path = reached.folder + "/" + std::string(EntryLastName(entry));
    return reached;
}

}  // namespace

FileDescriptor OpenFolderBelow(int top, std::string_view relative, int flags) {
    return OpenFolderChain(top, relative, flags, Missing::Fail);
}

std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string ReachedEntry::Beside(std::string_view entry) const {
    return folder.empty() ? std::string() : folder + "/" + std::string(EntryLastName(entry));
}

ReachedEntry ReachEntry(const std::string& top, std::string_view entry) {
    return Reach(top, entry, Missing::Fail);
}

ReachedEntry ReachEntryMakingFolders(const std::string& top, std::string_view entry) {
    return Reach(top, entry, Missing::Make);
}

}  // namespace fotoshuttle
