#include "tests/support/PeerAccount.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace fotoshuttle::testing {

bool GiveToPeer(const std::string& path) {
    const struct passwd* peer = ::getpwnam("nobody");
    return peer != nullptr && peer->pw_uid != ::geteuid() &&
           ::fchownat(AT_FDCWD, path.c_str(), peer->pw_uid, peer->pw_gid, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace fotoshuttle::testing
