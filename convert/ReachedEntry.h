#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/FileDescriptor.h"

namespace fotoshuttle {

// Opens the folder relative ("a/b") below the open folder top one name at a time, never
// through a symbolic link: what is opened lies below top by its entries as they are now. An
// empty relative opens top itself. flags: O_PATH to hold the folder, O_RDONLY to read it.
// Closed, with errno set, when a name on the way is missing, a link, no folder, or "." or "..".
FileDescriptor OpenFolderBelow(int top, std::string_view relative, int flags);

// "/proc/self/fd/N": a path through it leads into the open folder itself, not to whatever
// bears its name now.
std::string DescriptorPath(int fd);

// An entry of a folder tree as a conversion reaches it. One of the top folder is reached by its
// path there, as ever. One below it ("a/b/x.jpg") is reached through its folder, opened from the
// top without following a link and held open here, so its paths lead into that very folder
// whatever is renamed or linked in place of its names later: someone who may write into the
// input folder cannot lead an operation on a source anywhere else. Both paths are empty when
// the folder cannot be reached so; a function given an empty path acts on nothing.
struct ReachedEntry {
    std::string folder;                         // the folder the entry's last name is in
    std::string path;                           // folder + "/" + that name
    std::shared_ptr<const FileDescriptor> pin;  // the subfolder, open while the paths are used

    // The path of another name of the same folder (the last name of entry counts).
    std::string Beside(std::string_view entry) const;
};

ReachedEntry ReachEntry(const std::string& top, std::string_view entry);

// The same for an output that is about to be put in place: every missing folder on the way is
// made (mode 0777, so the user's umask decides), none is passed through a link.
ReachedEntry ReachEntryMakingFolders(const std::string& top, std::string_view entry);

}  // namespace fotoshuttle
