#pragma once

#include <string>

namespace fotoshuttle {

// Opens a file in a folder that others may write into. An entry that is no symbolic link is
// opened as it is (never followed); a link is followed only to a regular file that has the
// link's own owner, so a link planted by someone else gets no file of ours opened. The link
// is pinned before its target is read, and the file opened is checked once more after the
// open: whatever swaps the entry or the target's path in between gains nothing. The
// descriptor (close-on-exec), or -1 with errno set, EACCES for a link that is not followed.
int OpenFollowingOwnLinksOnly(const std::string& path, int flags);

}  // namespace fotoshuttle
